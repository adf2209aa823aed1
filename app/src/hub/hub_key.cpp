/*
 * Stores the hub key as a protected blob in a file of the config directory and reads it back.
 * Saving trims the key, protects it and replaces the file, and only then removes a plain-text copy
 * from the settings; reading prefers such a settings copy and moves it into the file on the way.
 * An empty key means deletion.
 */
#include "brundax/app/hub_key.hpp"

#include <cerrno>
#include <sodium.h>
#include <unistd.h>

#include "brundax/app/places.hpp"
#include "brundax/app/settings.hpp"
#include "brundax/app/text.hpp"
#include "brundax/platform/files.hpp"
#include "brundax/platform/protect.hpp"
#include "brundax/utf8.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

// sodium_memzero is not optimised away as a plain memset before a release of memory may be. The
// buffer keeps its size and now holds zero bytes.
template <class Buffer>
void wipe(Buffer& b) {
    if (!b.empty()) sodium_memzero(b.data(), b.size());
}

std::span<const unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Removes a legacy plain-text key from the settings; writes nothing when there is none.
void drop_legacy_key() {
    Settings s = load_settings();
    if (!s.hub_key) return;
    // Zeroed before the reset, which would otherwise give the memory back with the key still in
    // it.
    wipe(*s.hub_key);
    s.hub_key.reset();
    save_settings(std::move(s));
}

}  // namespace

Expected<std::vector<unsigned char>, std::string> dpapi_protect(std::span<const unsigned char> plain) {
    auto places = current_places();
    if (!places->config_dir) return unexpected(std::string(platform::kProtectFailed) + "no config directory");
    return platform::user_protector(*places->config_dir)->protect(plain);
}

Expected<std::vector<unsigned char>, std::string> dpapi_unprotect(std::span<const unsigned char> blob) {
    auto places = current_places();
    if (!places->config_dir) return unexpected(std::string(platform::kUnprotectFailed) + "no config directory");
    return platform::user_protector(*places->config_dir)->unprotect(blob);
}

std::optional<fs::path> hub_key_path() {
    auto places = current_places();
    if (!places->config_dir) return std::nullopt;
    return *places->config_dir / kHubKeyFile;
}

// The result holds its own copy of the text, because the view points into the decrypted buffer,
// which is zeroed before returning.
Expected<std::string, std::string> load_hub_key(std::span<const unsigned char> file_bytes) {
    auto plain = dpapi_unprotect(file_bytes);
    if (!plain) return unexpected(std::move(plain.error()));
    std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    Expected<std::string, std::string> out = utf8::is_valid(text)
                                                 ? Expected<std::string, std::string>(std::string(text))
                                                 : unexpected(std::string("stored secret is not valid UTF-8"));
    wipe(*plain);
    return out;
}

// Every failure on the file path, from a missing file to a blob that cannot be unprotected, gives
// the same empty result; callers cannot tell these cases apart.
std::optional<std::string> read_hub_key() {
    Settings s = load_settings();
    if (s.hub_key) {
        // Copied first so the caller gets the key even when the save fails. A failed write leaves
        // the settings copy in place, so the next read tries the move again.
        std::string legacy = *s.hub_key;
        (void)save_hub_key(*s.hub_key);
        wipe(*s.hub_key);
        return legacy;
    }
    auto path = hub_key_path();
    if (!path) return std::nullopt;
    auto blob = platform::read_file(*path);
    if (!blob) return std::nullopt;
    auto key = load_hub_key(bytes_of(*blob));
    if (!key) return std::nullopt;
    return std::move(*key);
}

Expected<void, std::string> save_hub_key(std::string key) {
    // The destructor zeroes this function's own copy of the key on every return path. The trimmed
    // view points into that copy and stays usable until then.
    struct Wipe {
        std::string& s;
        ~Wipe() { wipe(s); }
    } wipe_key{key};

    auto path = hub_key_path();
    if (!path) return unexpected(std::string("no config directory"));
    std::string_view trimmed = trim_unicode(key);

    if (trimmed.empty()) {
        // A missing file is what was asked for; any other failure would leave the
        // key behind while the user believes it is gone, so it is reported.
        if (::unlink(path->c_str()) != 0 && errno != ENOENT) return unexpected(platform::path_error_text(*path, errno));
        // Without this, the next read_hub_key would find the settings copy and write the deleted
        // key back to the file.
        drop_legacy_key();
        return {};
    }

    if (auto made = platform::ensure_private_dir(path->parent_path()); !made) return unexpected(std::move(made.error()));
    auto blob = dpapi_protect(bytes_of(trimmed));
    if (!blob) return unexpected(std::move(blob.error()));
    if (auto written = platform::write_file_atomic(*path, *blob, 0600); !written)
        return unexpected(std::move(written.error()));
    // Only reached once the file is written; dropping the settings copy any earlier could lose the
    // sole copy of the key.
    drop_legacy_key();
    return {};
}

}  // namespace brundax::app
