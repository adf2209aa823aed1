// brundax-dev-hub [--port N] [--approve-all] [--interval SECONDS]
// Runs the development hub on 127.0.0.1 until it is interrupted. The first
// line of output is "listening on http://127.0.0.1:PORT".

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <string>

#include "brundax/devhub/dev_hub.hpp"

namespace {

int usage() {
    std::fprintf(stderr, "usage: brundax-dev-hub [--port N] [--approve-all] [--interval SECONDS]\n");
    return 2;
}

// Takes a whole decimal number from 0 to max. An empty text fails on end == text, 80x on the
// character left over, and an overflow on errno, which is cleared first because strtoul does not
// reset it. Use out only when the result is true.
bool parse_number(const char* text, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out <= max && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
    brundax::devhub::Options options;
    unsigned long port = 0;
    // An option that lacks its value, or has one out of range such as --port 70000, matches no
    // branch and ends in usage. A repeated option takes its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned long n = 0;
        if (arg == "--approve-all") {
            options.approve_all = true;
        } else if (arg == "--port" && i + 1 < argc && parse_number(argv[i + 1], 65535, n)) {
            port = n;
            ++i;
        } else if (arg == "--interval" && i + 1 < argc && parse_number(argv[i + 1], 3600, n)) {
            options.interval = n;
            ++i;
        } else {
            return usage();
        }
    }

    // The server's threads inherit a mask that leaves the stop signals to main.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // Must come before hub.start creates threads. A signal that arrives before sigwait stays
    // pending and is taken there.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    brundax::devhub::DevHub hub(options);
    auto bound = hub.start(static_cast<int>(port));
    if (!bound) {
        std::fprintf(stderr, "brundax-dev-hub: cannot listen on 127.0.0.1:%lu\n", port);
        return 1;
    }
    std::printf("listening on %s\n", hub.base().c_str());
    if (options.approve_all) std::printf("approving every device code; any key beginning with %s is accepted\n",
                                         brundax::devhub::kTokenPrefix);
    // Output to a pipe is buffered in full, so a program waiting for the address would not see it
    // without the flush.
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    hub.stop();
    return 0;
}
