#pragma once
// The device's signing key and the signed statement of a mod package.
//
// Every user owns one Ed25519 key pair. Its 32-byte seed lives in
// signing-key.dpapi in the configuration folder, sealed by the per-user key
// protection (dpapi_protect) and replaced atomically; it is made on first use.
// A package is signed by hashing each member with SHA-256, writing a statement
// about the mod as compact JSON, and signing the statement marker followed by
// the statement bytes. The statement, the public key and the signature go into
// the package's last member, signature.json.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brundax/expected.hpp"

namespace brundax::app {

inline constexpr const char* kSigningKeyFile = "signing-key.dpapi";

// What a verifier puts in front of the statement bytes: the 24 bytes of
// "brundax-mod-statement-v1" and one zero byte. It is never written into a package.
inline constexpr std::string_view kStatementMarker{"brundax-mod-statement-v1\0", 25};
inline constexpr const char* kPayloadType = "brundax-mod-statement-v1";

// The device's Ed25519 key pair. The seed (and libsodium's expanded secret key,
// seed followed by the public key) is wiped when the value is destroyed or
// moved from; it is never copied.
class DeviceSigningKey {
public:
    // Derives the key pair from a 32-byte seed (RFC 8032).
    static DeviceSigningKey from_seed(std::span<const unsigned char, 32> seed);

    DeviceSigningKey(DeviceSigningKey&& other) noexcept;
    DeviceSigningKey& operator=(DeviceSigningKey&& other) noexcept;
    DeviceSigningKey(const DeviceSigningKey&) = delete;
    DeviceSigningKey& operator=(const DeviceSigningKey&) = delete;
    ~DeviceSigningKey();

    const std::array<unsigned char, 32>& public_key() const { return public_; }
    // The pure Ed25519 signature (no pre-hash, no context) of `message`.
    std::array<unsigned char, 64> sign(std::span<const unsigned char> message) const;

private:
    DeviceSigningKey() = default;
    std::array<unsigned char, 64> secret_{};  // seed, then public key
    std::array<unsigned char, 32> public_{};
};

// The key file's path, or none without a configuration folder. Creates nothing.
std::optional<std::filesystem::path> signing_key_path();

// The stored key, or none when there is no folder, no file, the file does not
// unprotect, or it does not hold exactly 32 bytes. Never fails.
std::optional<DeviceSigningKey> load_signing_key();

// The stored key, or a new one. A key file that exists but cannot be used is
// first moved aside, kept beside it as signing-key.dpapi.unusable-<UTC time>
// (with "-2" and so on when taken; never overwritten); `replaced` (when
// given) then receives a sentence saying so and where the old file is, since
// the new key needs registering with the hub again. Errors: "no config
// directory", "{folder}: {reason}", the protection's error, "{file}: {reason}"
// (also when the old file cannot be moved aside). A failure leaves the earlier
// file as it was.
Expected<DeviceSigningKey, std::string> load_or_create_signing_key(std::string* replaced = nullptr);

// The lower-case hex SHA-256 of the 32 public-key bytes (64 characters).
std::string signing_key_fingerprint(const DeviceSigningKey& key);

// One member of a package: its path in the archive and its uncompressed bytes.
struct PackageMember {
    std::string path;
    std::span<const std::uint8_t> bytes;
};

// The hub account a package is attributed to.
struct HubAuthor {
    std::string id;
    std::string username;
};

// Member path -> lower-case hex SHA-256 of its bytes, keys in byte order;
// "signature.json" is left out. Fails with "duplicate archive member {path}".
Expected<std::map<std::string, std::string>, std::string> hash_package_files(std::span<const PackageMember> members);

// The statement bytes: compact JSON with schema_version, slug, version, author,
// key_fingerprint, signed_at and files, in that order.
std::string mod_statement_json(std::string_view slug, std::string_view version, const std::optional<HubAuthor>& author,
                               std::string_view fingerprint, std::string_view signed_at,
                               const std::map<std::string, std::string>& files);

// The complete content of signature.json for the members.
Expected<std::string, std::string> sign_mod_statement(const DeviceSigningKey& key, std::string_view slug,
                                                      std::string_view version,
                                                      const std::optional<HubAuthor>& author,
                                                      std::string_view signed_at,
                                                      std::span<const PackageMember> members);

// A JSON string literal with only what JSON requires escaped: quotation mark,
// backslash and the control characters below 0x20 (\b \t \n \f \r, else
// \u00xx in lower-case hex); every other byte stands as it is.
std::string json_quote(std::string_view text);

// Standard Base64 (RFC 4648, padded).
std::string base64_encode(std::span<const unsigned char> bytes);

// Lower-case hex of SHA-256.
std::string sha256_hex(std::span<const unsigned char> bytes);

}  // namespace brundax::app
