#pragma once
// The hub client: the hub's base address, the request pattern every hub call
// follows and its error texts, the device link, the stored key and account,
// the device signing key's registration, publishing a release, and the
// changelog. Every operation builds its own HTTP client and gives back its
// result or one error text for the page.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brundax/app/commands.hpp"
#include "brundax/app/hub_http.hpp"
#include "brundax/app/records.hpp"
#include "brundax/expected.hpp"

namespace brundax::app::hub {

// ---- Transport -------------------------------------------------------------

// The hub's base address: BRUNDAX_HUB trimmed of white space and trailing
// slashes, or the built-in address when it is unset or comes out empty.
std::string hub_base_url();

// The base address when it may carry the key and archives (https, or plain
// http to this computer); otherwise the refusal that names it.
Expected<std::string, std::string> usable_hub_base();

// The time-outs of the three kinds of client (each phase of a request gets the
// whole time-out: until the headers, then again for the body).
struct Timeouts {
    std::chrono::milliseconds account{30'000};
    std::chrono::milliseconds publish{300'000};
    std::chrono::milliseconds changelog{10'000};
};
Timeouts timeouts();
void set_timeouts(Timeouts t);  // for tests

// "could not reach the hub: {}".
std::string hub_transport_error(std::string_view description);
// "{step}: {status text}" or "{step}: {status text} — {message}".
std::string hub_status_error(std::string_view step, const http::Response& response);

// `text` with every byte other than A-Z a-z 0-9 - . _ ~ written as %XX.
std::string percent_encode(std::string_view text);
// The application/x-www-form-urlencoded form of one name or value.
std::string form_urlencode(std::string_view text);

// ---- Hub records --------------------------------------------------------------

struct Started {
    std::string device_code, user_code, verification_url;
    std::uint64_t interval = 0, expires_in = 0;
};
struct PolledUser {
    std::string id, username;
};
// The scope a key needs to publish.
inline constexpr std::string_view kPublishScope = "mods:write";
struct Polled {
    std::string status;
    std::optional<std::string> key;
    std::optional<PolledUser> user;
    bool may_publish = false;  // kPublishScope is among the scopes granted to `key`
};
struct Me {
    std::string id, username;
};
struct CompletedStatus {
    std::string status;
    std::vector<Finding> findings;
};

// Strict decoders of the hub's answers; none when the body does not decode.
std::optional<Started> decode_started(std::string_view body);
std::optional<Polled> decode_polled(std::string_view body);
std::optional<Me> decode_me(std::string_view body);
std::optional<std::string> decode_registered(std::string_view body);
std::optional<std::vector<std::string>> decode_keys(std::string_view body);
std::optional<std::string> decode_release(std::string_view body);
std::optional<CompletedStatus> decode_status(std::string_view body);

// ---- Device link, key and account ----------------------------------------------

Expected<LinkStart, std::string> hub_link_start();
Expected<LinkPoll, std::string> hub_link_poll();
Expected<void, std::string> hub_unlink();

HubStatus hub_status();
Expected<void, std::string> hub_set_key(std::string key);
SigningStatus signing_status();

// COMPUTERNAME as set, else the host name, else "this device".
std::string device_label();

Expected<Me, std::string> fetch_hub_account(std::string_view hub_key);
Expected<std::string, std::string> register_signing_key(std::string_view hub_key, std::string_view public_key,
                                                        std::string_view label);
Expected<bool, std::string> list_signing_keys(std::string_view hub_key, std::string_view fingerprint);

// ---- Publishing -----------------------------------------------------------------

inline constexpr std::uint64_t kArchiveLimit = 52'428'800;  // 50 MiB

// "the archive is {} bytes, over the hub's 50 MiB limit"
std::string archive_size_error(std::uint64_t size);

struct ModSnapshot {
    std::string name, slug, version, summary;
};

// The command: link check, account check and key registration (when a device
// key can be had), the build (signed when it can be), the size limit, then
// the release sequence.
Expected<PublishResult, std::string> project_publish(AppState& state, std::string changelog);

// The release sequence for a built archive. An archive over kArchiveLimit is
// refused before anything is sent.
Expected<PublishResult, std::string> publish_release(std::string_view hub_key, const ModSnapshot& mod,
                                                     const std::filesystem::path& archive,
                                                     std::string_view changelog);

// ---- Changelog ------------------------------------------------------------------

// The server's JSON value re-written compactly with sorted keys.
Expected<std::string, std::string> fetch_changelog(const std::optional<std::string>& product,
                                                   const std::optional<std::string>& since);
// The same against an explicit changelog address (the built-in one in use).
Expected<std::string, std::string> fetch_changelog_from(std::string_view address,
                                                        const std::optional<std::string>& product,
                                                        const std::optional<std::string>& since);
std::string changelog_address();

}  // namespace brundax::app::hub

namespace brundax::app {
// The command table rows of the hub module.
std::vector<CommandSpec> hub_commands();
}  // namespace brundax::app
