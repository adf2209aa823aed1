/*
 * Keeps one Ed25519 signing key per device in a sealed file and uses it to sign a statement about
 * a mod package. Loading unseals a 32-byte seed and derives the key pair from it; when no usable
 * file exists, load_or_create_signing_key makes a new seed and stores it, keeping a damaged file
 * under another name. To sign, sign_mod_statement hashes the members, writes the hashes into a
 * compact JSON statement, signs that and wraps it in an envelope. Secret buffers are zeroed once
 * they have been used.
 */
#include "brundax/app/signing.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include "brundax/app/hub_key.hpp"
#include "brundax/app/places.hpp"
#include "brundax/platform/files.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

// The static makes initialisation run once, also with several threads. sodium_init returns 1 when
// the library was already set up, so only negative values are failures.
bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// sodium_memzero is used because the compiler may drop a plain memset on a buffer that is not read
// again.
template <class Buffer>
void wipe(Buffer& b) {
    if (!b.empty()) sodium_memzero(b.data(), b.size());
}

std::span<const unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The key from the file's bytes, or the reason it cannot be used.
Expected<DeviceSigningKey, std::string> key_from_file(std::span<const unsigned char> blob) {
    auto plain = dpapi_unprotect(blob);
    if (!plain) return unexpected(std::move(plain.error()));
    if (plain->size() != 32) {
        std::size_t n = plain->size();
        wipe(*plain);
        return unexpected("the file holds " + std::to_string(n) + " bytes instead of 32");
    }
    // The key pair is derived into the key's own arrays, so the plain seed can be wiped before
    // returning.
    auto key = DeviceSigningKey::from_seed(std::span<const unsigned char, 32>(plain->data(), 32));
    wipe(*plain);
    return key;
}

// Moves an unusable key file aside, to a name beside it that says so and
// when ("signing-key.dpapi.unusable-20250102T030405Z", then "-2" and so on
// when taken): a chmod or a truncation may still bring the key back, so it is
// never overwritten. The new name, or why the file could not be moved.
Expected<fs::path, std::string> keep_unusable_key(const fs::path& file) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    char stamp[32] = "unknown-time";
    if (::gmtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    const std::string base = file.filename().string() + ".unusable-" + stamp;
    for (int n = 1; n <= 100; ++n) {
        const fs::path kept = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        // The flag makes the check and the move one step, so a file that appears at the new name
        // in between is not overwritten. EEXIST moves on to the next suffix.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return kept;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return unexpected(platform::path_error_text(file, errno));
        // A file system without RENAME_NOREPLACE: the name is looked at first.
        struct stat st {};
        // lstat also sees a dangling link, which stat would report as missing.
        if (::lstat(kept.c_str(), &st) == 0) continue;
        if (::rename(file.c_str(), kept.c_str()) == 0) return kept;
        return unexpected(platform::path_error_text(file, errno));
    }
    // All 100 names were taken.
    return unexpected(platform::path_error_text(file, EEXIST));
}

}  // namespace

// The same seed gives the same pair, which is why the key file needs to hold just the seed.
DeviceSigningKey DeviceSigningKey::from_seed(std::span<const unsigned char, 32> seed) {
    (void)sodium_ready();
    DeviceSigningKey key;
    crypto_sign_seed_keypair(key.public_.data(), key.secret_.data(), seed.data());
    return key;
}

// Moving an array copies it, so the source's secret is zeroed by hand. A moved-from key must not
// sign.
DeviceSigningKey::DeviceSigningKey(DeviceSigningKey&& other) noexcept
    : secret_(other.secret_), public_(other.public_) {
    sodium_memzero(other.secret_.data(), other.secret_.size());
}

DeviceSigningKey& DeviceSigningKey::operator=(DeviceSigningKey&& other) noexcept {
    // Without this check, self-assignment would zero the key it is meant to keep.
    if (this != &other) {
        secret_ = other.secret_;
        public_ = other.public_;
        sodium_memzero(other.secret_.data(), other.secret_.size());
    }
    return *this;
}

DeviceSigningKey::~DeviceSigningKey() { sodium_memzero(secret_.data(), secret_.size()); }

std::array<unsigned char, 64> DeviceSigningKey::sign(std::span<const unsigned char> message) const {
    std::array<unsigned char, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_.data());
    return sig;
}

std::optional<fs::path> signing_key_path() {
    auto places = current_places();
    if (!places->config_dir) return std::nullopt;
    return *places->config_dir / kSigningKeyFile;
}

// Only looks: it makes no key and moves no file. A missing, unreadable or damaged file gives
// nullopt without a reason.
std::optional<DeviceSigningKey> load_signing_key() {
    auto path = signing_key_path();
    if (!path) return std::nullopt;
    auto blob = platform::read_file(*path);
    if (!blob) return std::nullopt;
    auto key = key_from_file(bytes_of(*blob));
    wipe(*blob);
    if (!key) return std::nullopt;
    return std::move(*key);
}

// Returns the stored key if it can be used, otherwise makes one. `replaced` may be null; it is
// filled only when an unusable file was set aside and the new key stored.
Expected<DeviceSigningKey, std::string> load_or_create_signing_key(std::string* replaced) {
    auto path = signing_key_path();
    std::string damage;  // why an existing key file could not be used
    // A file that is not there when read but is there when looked at was made
    // by another window meanwhile: it is read again, never taken for damage.
    for (int attempt = 0; path && attempt < 3; ++attempt) {
        auto blob = platform::read_file(*path);
        if (blob) {
            auto key = key_from_file(bytes_of(*blob));
            wipe(*blob);
            if (key) return std::move(*key);
            damage = std::move(key.error());
            break;
        }
        struct stat st {};
        // The file is really absent: damage noted in an earlier round is dropped, so nothing is
        // moved aside later.
        if (::stat(path->c_str(), &st) != 0 && errno == ENOENT) {
            damage.clear();
            break;
        }
        // The file exists but could not be read. The next round tries again; after the third the
        // error stands as the damage. Bad contents, by contrast, end the loop at once.
        damage = std::move(blob.error());
    }

    if (!sodium_ready()) return unexpected(std::string("the system random source is not available"));
    std::array<unsigned char, 32> seed{};
    randombytes_buf(seed.data(), seed.size());
    // Zeroes the seed on every way out from here. The final return builds its key before this
    // destructor runs.
    struct Wipe {
        std::array<unsigned char, 32>& s;
        ~Wipe() { sodium_memzero(s.data(), s.size()); }
    } wipe_seed{seed};

    if (!path) return unexpected(std::string("no config directory"));
    if (auto made = platform::ensure_private_dir(path->parent_path()); !made) return unexpected(std::move(made.error()));
    // Sealing comes before the old file is moved, so a failure here leaves that file in its place.
    auto sealed = dpapi_protect(seed);
    if (!sealed) return unexpected(std::move(sealed.error()));
    // The unusable file steps aside, kept, just before the new key takes its place.
    std::optional<fs::path> kept;
    if (!damage.empty()) {
        auto moved = keep_unusable_key(*path);
        if (!moved) return unexpected(std::move(moved.error()));
        kept = std::move(*moved);
    }
    // Made only where no key file is: two windows making the first key at
    // once would each sign with its own, and one of them would be lost.
    auto written = platform::create_file_atomic(*path, *sealed, 0600);
    if (!written) {
        if (kept) (void)::rename(kept->c_str(), path->c_str());  // the old file back where it was
        return unexpected(std::move(written.error()));
    }
    // False means a file already stood at the path, so the seed made here is dropped.
    if (!*written) {
        // Another window made one meanwhile: that one signs, here too.
        auto blob = platform::read_file(*path);
        if (!blob) return unexpected(std::move(blob.error()));
        auto won = key_from_file(bytes_of(*blob));
        wipe(*blob);
        if (!won) return unexpected(path->string() + ": " + won.error());
        return std::move(*won);
    }

    if (replaced && kept)
        *replaced = "The device signing key in " + path->string() + " could not be used (" + damage +
                    "), so a new key was made — the old file is kept as " + kept->string() +
                    "; the new key signs from now on and must be registered with the hub again.";
    return DeviceSigningKey::from_seed(seed);
}

std::string sha256_hex(std::span<const unsigned char> bytes) {
    (void)sodium_ready();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof digest);
    for (unsigned char b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

std::string signing_key_fingerprint(const DeviceSigningKey& key) { return sha256_hex(key.public_key()); }

// The computed length includes the terminating NUL: 32 bytes need 45, of which 44 characters
// remain after the resize, padding included.
std::string base64_encode(std::span<const unsigned char> bytes) {
    (void)sodium_ready();
    const std::size_t len = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(len, '\0');
    sodium_bin2base64(out.data(), len, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(len - 1);  // the terminating NUL
    return out;
}

std::string json_quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                // The unsigned value is compared because a plain char may be negative for UTF-8
                // bytes, which would then be escaped as control characters.
                if (u < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[u >> 4]);
                    out.push_back(kHex[u & 15]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

// The signature member is skipped because it cannot contain its own hash. A repeated path is
// refused, since the map could hold only one of the two hashes.
Expected<std::map<std::string, std::string>, std::string> hash_package_files(std::span<const PackageMember> members) {
    std::map<std::string, std::string> files;  // std::string compares as unsigned bytes
    for (const PackageMember& m : members) {
        if (m.path == "signature.json") continue;
        if (files.contains(m.path)) return unexpected("duplicate archive member " + m.path);
        files.emplace(m.path, sha256_hex(m.bytes));
    }
    return files;
}

// These exact bytes are signed, so any change to key order or spacing changes the signature. Files
// come in the map's path order, not in archive order, and a missing author is written as null.
std::string mod_statement_json(std::string_view slug, std::string_view version, const std::optional<HubAuthor>& author,
                               std::string_view fingerprint, std::string_view signed_at,
                               const std::map<std::string, std::string>& files) {
    std::string s = "{\"schema_version\":1,\"slug\":";
    s += json_quote(slug);
    s += ",\"version\":";
    s += json_quote(version);
    s += ",\"author\":";
    if (author) {
        s += "{\"id\":" + json_quote(author->id) + ",\"username\":" + json_quote(author->username) + "}";
    } else {
        s += "null";
    }
    s += ",\"key_fingerprint\":" + json_quote(fingerprint);
    s += ",\"signed_at\":" + json_quote(signed_at);
    s += ",\"files\":{";
    bool first = true;
    for (const auto& [path, digest] : files) {
        if (!first) s.push_back(',');
        first = false;
        s += json_quote(path) + ":" + json_quote(digest);
    }
    s += "}}";
    return s;
}

Expected<std::string, std::string> sign_mod_statement(const DeviceSigningKey& key, std::string_view slug,
                                                      std::string_view version,
                                                      const std::optional<HubAuthor>& author,
                                                      std::string_view signed_at,
                                                      std::span<const PackageMember> members) {
    auto files = hash_package_files(members);
    if (!files) return unexpected(std::move(files.error()));
    const std::string fingerprint = signing_key_fingerprint(key);
    const std::string statement = mod_statement_json(slug, version, author, fingerprint, signed_at, *files);

    // The signature covers the marker followed by the statement, but the envelope's payload holds
    // the statement alone. A verifier has to put the same marker in front of the decoded payload
    // before checking.
    std::string message;
    message.reserve(kStatementMarker.size() + statement.size());
    message += kStatementMarker;
    message += statement;
    const auto signature = key.sign(bytes_of(message));

    std::string envelope = "{\n  \"schema_version\": 1,\n  \"payload_type\": ";
    envelope += json_quote(kPayloadType);
    // Base64 carries the statement byte for byte, so it can be checked without writing the JSON
    // again.
    envelope += ",\n  \"payload\": " + json_quote(base64_encode(bytes_of(statement)));
    envelope += ",\n  \"public_key\": " + json_quote(base64_encode(key.public_key()));
    envelope += ",\n  \"signature\": " + json_quote(base64_encode(signature));
    envelope += "\n}";
    return envelope;
}

}  // namespace brundax::app
