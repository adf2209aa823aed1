// The device link, the stored key and author, and the account requests.

#include <sodium.h>

#include "brundax/app/hub.hpp"
#include "brundax/app/hub_key.hpp"
#include "brundax/app/marked_lock.hpp"
#include "brundax/app/places.hpp"
#include "brundax/app/settings.hpp"
#include "hub_call.hpp"

namespace brundax::app::hub {

using nlohmann::json;

namespace {

// The device code of the link in progress; held only to read, replace or clear it.
MarkedLock<std::optional<std::string>>& pending_link() {
    // A function-local static is built once, on first use, even when several threads arrive
    // together, and every caller shares it.
    static MarkedLock<std::optional<std::string>> link;
    return link;
}

// Overwrites the text before releasing it, then leaves the optional unset; calling it on an unset
// one does nothing.
void forget(std::optional<std::string>& code) {
    if (code && !code->empty()) sodium_memzero(code->data(), code->size());
    code.reset();
}

Expected<void, std::string> clear_pending_link() {
    auto guard = pending_link().lock();
    if (!guard) return unexpected(std::move(guard.error()));
    forget(**guard);
    return {};
}

void clear_hub_author() {
    Settings s = load_settings();
    s.hub_author_id.reset();
    s.hub_author_username.reset();
    save_settings(std::move(s));
}

std::string store_linked_user(const PolledUser& user) {
    save_hub_author(user.id, user.username);
    return user.username;
}

}  // namespace

// Asks the hub for a new link, checks the approval address and stores the device code for
// hub_link_poll. Only the user code and address go back to the caller; the device code stays here.
// A failure before the code is stored leaves an earlier pending link as it was.
Expected<LinkStart, std::string> hub_link_start() {
    detail::Call call{"starting the link", "POST", "/api/v1/auth/device/start", std::nullopt,
                      json{{"client_name", "BRUNDAX Tag Editor"}, {"scopes", json::array({"mods:read", "mods:write"})}}};
    auto started = detail::request(call, decode_started);
    if (!started) return unexpected(std::move(started.error()));
    // The page opens this address in the browser: only a safe one is passed on.
    if (!http::is_safe_address(started->verification_url))
        return unexpected(http::display_url(started->verification_url) +
                          ": the hub's approval page is not an https address");
    {
        auto guard = pending_link().lock();
        if (!guard) {
            sodium_memzero(started->device_code.data(), started->device_code.size());
            return unexpected(std::move(guard.error()));
        }
        // A new start replaces the earlier link, whose code is zeroed first.
        forget(**guard);
        **guard = std::move(started->device_code);
    }
    // The code is percent-encoded in the address so that a character such as & cannot begin
    // another parameter, while the separate field carries it unencoded for display.
    return LinkStart{started->user_code, started->verification_url + "?code=" + percent_encode(started->user_code),
                     started->interval, started->expires_in};
}

// Makes one check per call; repeating it is up to the caller. A pending or failed request keeps
// the device code so that a later call can ask again, while a final status clears it.
Expected<LinkPoll, std::string> hub_link_poll() {
    std::optional<std::string> code;
    {
        auto guard = pending_link().lock();
        if (!guard) return unexpected(std::move(guard.error()));
        // Copied so that the lock is released before the network request; a slow hub then does not
        // block others who need the pending link.
        code = **guard;
    }
    if (!code) return unexpected(std::string("no link in progress"));

    detail::Call call{"checking the link", "POST", "/api/v1/auth/device/token", std::nullopt,
                      json{{"device_code", *code}}};
    // Only the local copy is zeroed here, once the request body has been built; the shared code
    // remains for the next poll.
    forget(code);
    auto polled = detail::request(call, decode_polled);
    if (!polled) return unexpected(std::move(polled.error()));

    // Zeroes the received key on every way out below, including the early errors.
    struct Wipe {
        std::optional<std::string>& key;
        ~Wipe() { forget(key); }
    } wipe{polled->key};

    if (polled->status == "pending") return LinkPoll{"pending", std::nullopt};
    // Any status other than pending or approved ends the link: the code is dropped and the hub's
    // word is passed on unchanged.
    if (polled->status != "approved") {
        if (auto cleared = clear_pending_link(); !cleared) return unexpected(std::move(cleared.error()));
        return LinkPoll{polled->status, std::nullopt};
    }
    if (!polled->key) return unexpected(std::string("approved, but the hub sent no key \u2014 try linking again"));
    // Checked before saving, so a key without publishing rights never replaces the stored one. The
    // link is dropped as well, and the user has to start a new one.
    if (!polled->may_publish) {
        if (auto cleared = clear_pending_link(); !cleared) return unexpected(std::move(cleared.error()));
        return unexpected(std::string("that key cannot publish. Approve the link from the tag editor's own code, "
                                      "not one shown by another app."));
    }
    // The key is saved before the pending code is cleared, so a failed save leaves the link in
    // progress.
    if (auto saved = save_hub_key(*polled->key); !saved) return unexpected(std::move(saved.error()));
    std::optional<std::string> username;
    // An answer without a user still counts as approved; the poll then reports no name.
    if (polled->user) username = store_linked_user(*polled->user);
    if (auto cleared = clear_pending_link(); !cleared) return unexpected(std::move(cleared.error()));
    return LinkPoll{"approved", std::move(username)};
}

// An empty key tells save_hub_key to delete the stored one. If that fails, the author and the
// pending link are left untouched, so the state still shows that a key exists.
Expected<void, std::string> hub_unlink() {
    if (auto deleted = save_hub_key(""); !deleted) return unexpected(std::move(deleted.error()));
    clear_hub_author();
    return clear_pending_link();
}

// The key is read only to learn whether there is one, then zeroed. This is not a pure query:
// read_hub_key may move a key from the settings into the key file.
HubStatus hub_status() {
    HubStatus status;
    status.base = hub_base_url();
    auto key = read_hub_key();
    status.has_key = key.has_value();
    forget(key);
    if (auto author = load_hub_author()) status.username = std::move(author->second);
    return status;
}

// The stored author belonged to the previous key, so it is cleared once the new key is saved. A
// key of only white space deletes the stored one, since save_hub_key trims it first.
Expected<void, std::string> hub_set_key(std::string key) {
    if (auto saved = save_hub_key(std::move(key)); !saved) return unexpected(std::move(saved.error()));
    clear_hub_author();
    return {};
}

// Takes the first name available: the COMPUTERNAME variable, then a non-empty host name, then a
// fixed phrase, so there is always a label to register a key under.
std::string device_label() {
    auto places = current_places();
    if (auto name = places->getenv("COMPUTERNAME")) return *name;
    if (places->host_name && !places->host_name->empty()) return *places->host_name;
    return "this device";
}

// The trailing empty braces leave the call's body unset, so the request carries no JSON.
Expected<Me, std::string> fetch_hub_account(std::string_view hub_key) {
    return detail::request(detail::Call{"checking your account", "GET", "/api/v1/account/me", std::string(hub_key), {}},
                           decode_me);
}

Expected<std::string, std::string> register_signing_key(std::string_view hub_key, std::string_view public_key,
                                                        std::string_view label) {
    return detail::request(detail::Call{"registering the signing key", "POST", "/api/v1/account/signing-keys",
                                        std::string(hub_key),
                                        json{{"label", label}, {"public_key", public_key}}},
                           decode_registered);
}

// Gives back no list, only whether the fingerprint is among the account's keys. The match is
// exact, an empty list gives false, and a failed request is an error rather than false.
Expected<bool, std::string> list_signing_keys(std::string_view hub_key, std::string_view fingerprint) {
    auto keys = detail::request(
        detail::Call{"listing signing keys", "GET", "/api/v1/account/signing-keys", std::string(hub_key), {}},
        decode_keys);
    if (!keys) return unexpected(std::move(keys.error()));
    for (const auto& f : *keys)
        if (f == fingerprint) return true;
    return false;
}

}  // namespace brundax::app::hub
