#pragma once
// Test scaffolding: part of a test run in a forked child whose writes fail in a
// way that binds the superuser too. A folder's mode alone refuses nothing to
// root, and the tests run as root in CI.

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace brundax::app::testing {

// For in_child: gives up the capabilities that let the superuser pass over the
// mode of a file or folder, so that the mode refuses the child as it refuses any
// other user. False when they could not be given up.
inline bool drop_file_privileges() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
        data[cap / 32].inheritable &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// For in_child: no file the child writes grows past `bytes`; a write beyond
// fails with EFBIG (the signal that would end the child is ignored).
inline std::function<bool()> file_size_limit(rlim_t bytes) {
    return [bytes] {
        const rlimit limit{bytes, bytes};
        return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
}

// Runs `body` in a forked child once `setup` succeeded there, and returns the
// text `body` gave back; none when the setup failed or the child did not end
// normally. Nothing the child changes in memory reaches the test.
inline std::optional<std::string> in_child(const std::function<bool()>& setup,
                                           const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (!setup()) ::_exit(2);
        const std::string out = body();
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(3);
            done += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace brundax::app::testing
