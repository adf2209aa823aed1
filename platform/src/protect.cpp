/*
 * Seals small secrets with a key kept in a file that only the user may access. protect loads that
 * key, creating it on first use, and returns a blob holding all that unprotect needs besides the
 * key. unprotect checks the blob's shape, loads the same key and opens it. Losing or replacing the
 * key file makes every earlier blob unreadable, which is why only a missing key is ever created
 * and a faulty one is reported.
 */
#include "brundax/platform/protect.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brundax/platform/files.hpp"

namespace brundax::platform {

namespace fs = std::filesystem;

namespace {

// Blob layout: magic, nonce, then the secretbox (MAC followed by the ciphertext).
constexpr std::array<unsigned char, 4> kMagic = {'B', 'X', 'S', '1'};
// With a 24-byte nonce this is 4 + 24 = 28, the offset at which the secretbox starts.
constexpr std::size_t kHeader = kMagic.size() + crypto_secretbox_NONCEBYTES;

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key when it leaves scope, whatever the path.
struct KeyGuard {
    Key key{};
    KeyGuard() = default;
    // Not copyable, so no second guard can come to hold the key by accident.
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;
    ~KeyGuard() { sodium_memzero(key.data(), key.size()); }
};

bool sodium_ready() {
    // sodium_init gives 0 on the first success, 1 when already started and -1 on failure. The
    // static runs it once, so a failure lasts for the life of the process.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

bool read_exact(int fd, unsigned char* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        // An end of file before `n` bytes counts as failure, so a short key is never used.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Missing is kept apart from Failed because only Missing lets protect create a key.
enum class KeyLoad { Ok, Missing, Failed };

// Loads the key file after checking what it is. `error` gets the reason (without prefix).
KeyLoad load_key(const fs::path& file, Key& key, std::string& error) {
    // Without O_NONBLOCK, opening a FIFO left under this name would wait for a writer. The checks
    // that follow use the descriptor, so they judge the very file that is read.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            error = path_error_text(file, errno);
            return KeyLoad::Missing;
        }
        error = errno == ELOOP ? file.string() + ": the key file is a link, which is refused"
                               : path_error_text(file, errno);
        return KeyLoad::Failed;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        error = path_error_text(file, errno);
    } else if (!key_file_is_private(st, ::geteuid())) {
        error = file.string() + ": the key file must be a regular file owned by this user with mode 0600";
        ok = false;
    } else if (st.st_size != static_cast<off_t>(key.size()) || !read_exact(fd, key.data(), key.size())) {
        error = file.string() + ": the key file is damaged";
        ok = false;
    }
    ::close(fd);
    return ok ? KeyLoad::Ok : KeyLoad::Failed;
}

// Creates the key file exclusively: the random key goes into a private temporary
// file that is then hard-linked to the final name, so the key file never exists
// half written and an existing key is never replaced.
Expected<void, std::string> create_key(const fs::path& dir, const fs::path& file) {
    if (auto made = ensure_private_dir(dir); !made) return unexpected(made.error());
    KeyGuard fresh;
    randombytes_buf(fresh.key.data(), fresh.key.size());
    // Made in the key's own folder because a hard link cannot cross file systems.
    std::string tmpl = (dir / ".protection.key.new-XXXXXX").string();
    // mkostemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // NUL.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return unexpected(path_error_text(file, errno));
    int err = 0;
    if (::fchmod(fd, 0600) != 0) err = errno;
    const unsigned char* p = fresh.key.data();
    std::size_t left = fresh.key.size();
    while (err == 0 && left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) err = w < 0 ? errno : EIO;
        else { p += w; left -= static_cast<std::size_t>(w); }
    }
    // Synced before the link is made, so the final name never points to a key that has not been
    // written out.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    // EEXIST is no failure: another process made the key first and its key stands. The caller
    // loads the file again instead of using the key made here, so both seal with the same one.
    if (err == 0 && ::link(name.data(), file.c_str()) != 0 && errno != EEXIST) err = errno;
    ::unlink(name.data());
    if (err != 0) return unexpected(path_error_text(file, err));
    return {};
}

}  // namespace

// No permission bit for group or others may be set: 0600 and 0400 pass, while 0640 fails, as 0640
// & 077 leaves 040.
bool key_file_is_private(const struct stat& status, uid_t user) {
    return S_ISREG(status.st_mode) && status.st_uid == user && (status.st_mode & 077) == 0;
}

SecretBoxProtector::SecretBoxProtector(fs::path key_dir) : dir_(std::move(key_dir)) {}

Expected<std::vector<unsigned char>, std::string> SecretBoxProtector::protect(std::span<const unsigned char> plain) {
    if (!sodium_ready()) return unexpected(std::string(kProtectFailed) + "the cryptography library did not start");
    const fs::path file = dir_ / kProtectionKeyFile;
    KeyGuard k;
    std::string why;
    KeyLoad got = load_key(file, k.key, why);
    if (got == KeyLoad::Missing) {
        if (auto made = create_key(dir_, file); !made) return unexpected(kProtectFailed + made.error());
        got = load_key(file, k.key, why);
    }
    if (got != KeyLoad::Ok) return unexpected(kProtectFailed + why);

    // Ten bytes of plain text make a blob of 28 + 16 + 10 = 54 bytes.
    std::vector<unsigned char> blob(kHeader + crypto_secretbox_MACBYTES + plain.size());
    std::memcpy(blob.data(), kMagic.data(), kMagic.size());
    unsigned char* nonce = blob.data() + kMagic.size();
    // A fresh nonce for each blob, since using one twice with the same key would expose how the
    // two texts relate. It is no secret and travels in the blob.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(blob.data() + kHeader, plain.data(), plain.size(), nonce, k.key.data()) != 0)
        return unexpected(std::string(kProtectFailed) + "sealing failed");
    return blob;
}

Expected<std::vector<unsigned char>, std::string> SecretBoxProtector::unprotect(std::span<const unsigned char> blob) {
    if (!sodium_ready()) return unexpected(std::string(kUnprotectFailed) + "the cryptography library did not start");
    // The size is checked first: memcmp needs the four bytes, and the subtractions below would
    // wrap around on a blob shorter than 44.
    if (blob.size() < kHeader + crypto_secretbox_MACBYTES || std::memcmp(blob.data(), kMagic.data(), kMagic.size()) != 0)
        return unexpected(std::string(kUnprotectFailed) + "the data is not a protected blob");
    KeyGuard k;
    std::string why;
    // A missing key is a failure here, as a new one could not open an existing blob.
    if (load_key(dir_ / kProtectionKeyFile, k.key, why) != KeyLoad::Ok) return unexpected(kUnprotectFailed + why);
    const std::size_t sealed = blob.size() - kHeader;
    std::vector<unsigned char> plain(sealed - crypto_secretbox_MACBYTES);
    // The MAC is verified before anything is decrypted, so a changed blob or another key gives an
    // error and never wrong text.
    if (crypto_secretbox_open_easy(plain.data(), blob.data() + kHeader, sealed, blob.data() + kMagic.size(),
                                   k.key.data()) != 0) {
        return unexpected(std::string(kUnprotectFailed) +
                          "the data was protected by another user or device, or is damaged");
    }
    return plain;
}

std::unique_ptr<SecretProtector> user_protector(const fs::path& config_dir) {
    return std::make_unique<SecretBoxProtector>(config_dir);
}

}  // namespace brundax::platform
