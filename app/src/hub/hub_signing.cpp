// The signing line's status and the publish command: account check, key
// registration, the build, the size limit and the release sequence.

#include "brundax/app/build.hpp"
#include "brundax/app/hub.hpp"
#include "brundax/app/hub_key.hpp"
#include "brundax/app/settings.hpp"
#include "brundax/app/signing.hpp"

namespace brundax::app::hub {

namespace {

// Overwrites the characters with zeros before the string is released, then leaves the optional
// empty, so a second call does nothing.
void forget(std::optional<std::string>& key) {
    if (key) key->assign(key->size(), '\0');
    key.reset();
}

}  // namespace

// Uses load_signing_key, where publishing uses load_or_create_signing_key. `registered` keeps its
// default when there is no device key, no hub key, or the listing fails.
SigningStatus signing_status() {
    SigningStatus status;
    std::optional<DeviceSigningKey> device = load_signing_key();
    if (device) status.fingerprint = signing_key_fingerprint(*device);
    status.label = device_label();
    auto key = read_hub_key();
    if (status.fingerprint && key) {
        auto listed = list_signing_keys(*key, *status.fingerprint);
        if (listed) status.registered = *listed;
    }
    forget(key);
    return status;
}

Expected<PublishResult, std::string> project_publish(AppState& state, std::string changelog) {
    auto key = read_hub_key();
    if (!key) return unexpected(std::string("not linked to a hub account \u2014 link one from the publish panel first"));
    // Bound to `key` by reference, so each return below, early or final, runs forget() on it.
    struct Wipe {
        std::optional<std::string>& key;
        ~Wipe() { forget(key); }
    } wipe{key};

    auto device = load_or_create_signing_key();
    // With a device key, the account and the key's registration must succeed before anything is
    // built. Without one this block is skipped and build_mod_package gets false.
    if (device) {
        auto me = fetch_hub_account(*key);
        if (!me) return unexpected(std::move(me.error()));
        save_hub_author(me->id, me->username);
        const std::string public_key = base64_encode(device->public_key());
        auto registered = register_signing_key(*key, public_key, device_label());
        if (!registered) return unexpected(std::move(registered.error()));
    }

    auto built = build_mod_package(state, device.has_value());
    if (!built) return unexpected(std::move(built.error()));
    // The size is known only once the package is built; an oversized one stops here, before
    // publish_release is called.
    if (built->summary.size > kArchiveLimit) return unexpected(archive_size_error(built->summary.size));

    return publish_release(*key, ModSnapshot{built->name, built->slug, built->version, built->summary_text},
                           built->archive, changelog);
}

}  // namespace brundax::app::hub
