#pragma once
// Per-user protection of small secrets stored on disk (the hub key, the device's
// signing key). The interface is the narrow one that a Windows data-protection
// implementation fills as well: protect a byte string into an opaque blob that
// only the same user can turn back, and unprotect such a blob. Error texts begin
// with "DPAPI protect failed: " or "DPAPI unprotect failed: ", whatever the
// implementation, so that callers and users see one wording on every system.
//
// The Linux implementation seals the bytes with libsodium's crypto_secretbox
// (XSalsa20-Poly1305) under a random 32-byte key kept in a key file that only
// this user may read, in the tool's 0700 configuration folder. The key is never
// logged, shown or returned.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "brundax/expected.hpp"

namespace brundax::platform {

inline constexpr const char* kProtectFailed = "DPAPI protect failed: ";
inline constexpr const char* kUnprotectFailed = "DPAPI unprotect failed: ";

class SecretProtector {
public:
    virtual ~SecretProtector() = default;
    virtual Expected<std::vector<unsigned char>, std::string> protect(std::span<const unsigned char> plain) = 0;
    virtual Expected<std::vector<unsigned char>, std::string> unprotect(std::span<const unsigned char> blob) = 0;
};

// The file name of the per-user key inside the key folder.
inline constexpr const char* kProtectionKeyFile = "protection.key";

// crypto_secretbox under the key file `key_dir`/protection.key. protect() creates
// the folder (0700) and the key (0600, created exclusively) on first use;
// unprotect() never creates anything. Every use re-checks that the key file is a
// regular file owned by this user with no group or other permission bits and
// exactly 32 bytes long, and refuses it otherwise.
class SecretBoxProtector final : public SecretProtector {
public:
    explicit SecretBoxProtector(std::filesystem::path key_dir);
    Expected<std::vector<unsigned char>, std::string> protect(std::span<const unsigned char> plain) override;
    Expected<std::vector<unsigned char>, std::string> unprotect(std::span<const unsigned char> blob) override;

private:
    std::filesystem::path dir_;
};

// The key file's rule, from its status: a regular file owned by `user`, with
// no permission bits for the group or others.
bool key_file_is_private(const struct stat& status, uid_t user);

// The protection of this system for the user whose configuration folder is
// `config_dir` (on Linux the secretbox above, keyed in that folder).
std::unique_ptr<SecretProtector> user_protector(const std::filesystem::path& config_dir);

}  // namespace brundax::platform
