// The release sequence of a publish, and the changelog fetch.

#include <curl/curl.h>

#include "brundax/app/hub.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/app/text.hpp"
#include "hub_call.hpp"

#ifndef BRUNDAX_CHANGELOG_URL
// A build may define another address. It has no trailing slash, because changelog_address appends
// a path that begins with one.
#define BRUNDAX_CHANGELOG_URL "https://hub.brundax.net"
#endif

namespace brundax::app::hub {

using nlohmann::json;

// The limit is written out in the text and does not follow kArchiveLimit, so a change to one needs
// a change to the other.
std::string archive_size_error(std::uint64_t size) {
    return "the archive is " + std::to_string(size) + " bytes, over the hub's 50 MiB limit";
}

// Runs the steps in order over one client with the publish time-out and stops at the first
// failure. Nothing done at the hub is undone: a failure after step 3 leaves the release there. The
// archive must lie one folder below the project folder, since its path is split in two:
// /p/build/a.zip is read as build/a.zip under /p.
Expected<PublishResult, std::string> publish_release(std::string_view hub_key, const ModSnapshot& mod,
                                                     const std::filesystem::path& archive,
                                                     std::string_view changelog) {
    // Over the hub's limit nothing is sent. A file that cannot be looked at is
    // left to the read before the upload, which names the failure.
    std::error_code size_error;
    // On failure file_size returns the largest possible value instead of throwing. Testing the
    // error first keeps a missing file from being reported as an oversized one.
    if (const auto size = std::filesystem::file_size(archive, size_error); !size_error && size > kArchiveLimit)
        return unexpected(archive_size_error(size));
    auto base = usable_hub_base();
    if (!base) return unexpected(std::move(base.error()));
    auto client = http::Client::make(timeouts().publish);
    if (!client) return unexpected(std::move(client.error()));
    const std::string key(hub_key);
    // Slugs and ids go into the path as one segment each, whatever they hold.
    const std::string slug = percent_encode(mod.slug);

    // 1. Does the mod page exist? Only a 404 sends us to create it.
    {
        // Sent directly, not through detail::send, because that turns every status outside 2xx
        // into an error text and a 404 is a useful answer here. No key goes with it.
        http::Request check{"GET", *base + "/api/v1/mods/" + slug, std::nullopt, {}, std::nullopt};
        auto answer = client->send(check);
        if (!answer) return unexpected(hub_transport_error(answer.error()));
        if (answer->status == 404) {
            // 2. Create it.
            json page{{"name", mod.name}, {"slug", mod.slug}};
            if (!mod.summary.empty()) page["summary"] = mod.summary;
            // The answer is skipped because nothing in it is needed: the release below is
            // addressed by the slug already known.
            auto created = detail::send(*client, *base, {"creating the mod page", "POST", "/api/v1/mods", key, page},
                                        detail::Body::Skip);
            if (!created) return unexpected(std::move(created.error()));
        } else if (answer->status < 200 || answer->status > 299) {
            return unexpected(hub_status_error("checking the mod page", *answer));
        }
    }

    // 3. The release.
    json release{{"channel", "stable"}, {"version", mod.version}};
    // A changelog of only white space leaves the member out altogether instead of sending an empty
    // text.
    if (auto notes = trim_unicode(changelog); !notes.empty()) release["changelog_md"] = std::string(notes);
    const std::string releases_path = "/api/v1/mods/" + slug + "/releases";
    // This body is read, unlike that of the page creation, because it holds the id that the upload
    // and the completion put into their paths.
    auto made = detail::send(*client, *base,
                             {"creating the release (already published this version? bump it and retry)", "POST",
                              releases_path, key, release});
    if (!made) return unexpected(std::move(made.error()));
    auto release_id = decode_release(*made);
    if (!release_id)
        return unexpected(hub_transport_error("error decoding response body for url (" +
                                              http::display_url(*base + releases_path) + ")"));
    const std::string id = percent_encode(*release_id);

    // 4. The archive, whole, from the project's build folder, which is entered
    // without following a link.
    auto bytes = read_project_file(archive.parent_path().parent_path(),
                                   archive.parent_path().filename() / archive.filename(), kProjectArchiveLimit);
    if (!bytes) return unexpected(std::move(bytes.error()));
    // Checked again on the bytes actually read: the first check is passed over when the size
    // cannot be had, and the file may have grown since.
    if (bytes->size() > kArchiveLimit) return unexpected(archive_size_error(bytes->size()));

    // 5. Upload it.
    {
        // The request only views the archive's bytes, so the buffer must outlive the send. A
        // successful answer's body is left unread, as the status alone decides.
        http::Request upload{"PUT", *base + "/api/v1/releases/" + id + "/archive", detail::bearer(key),
                             "application/zip",
                             std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes->data()),
                                                            bytes->size()),
                             /*skip_success_body=*/true};
        auto answer = client->send(upload);
        if (!answer) return unexpected(hub_transport_error(answer.error()));
        if (answer->status < 200 || answer->status > 299)
            return unexpected(hub_status_error("uploading the archive", *answer));
    }

    // 6. Complete the release and read the hub's verdict.
    const std::string complete_path = "/api/v1/releases/" + id + "/complete";
    auto completed = detail::send(*client, *base, {"completing the release", "POST", complete_path, key, std::nullopt});
    if (!completed) return unexpected(std::move(completed.error()));
    auto status = decode_status(*completed);
    if (!status)
        return unexpected(hub_transport_error("error decoding response body for url (" +
                                              http::display_url(*base + complete_path) + ")"));

    // The hub's status and findings are passed on without being judged, so a successful return
    // means the sequence ran to its end, not that the hub accepted the release. The caller has to
    // look at the status. The slug is returned as given, and encoded only in the page address.
    return PublishResult{mod.slug, mod.version, std::move(status->status), std::move(status->findings),
                         *base + "/mods/" + slug};
}

// Fixed at build time, whereas a publish takes its base address from usable_hub_base.
std::string changelog_address() { return std::string(BRUNDAX_CHANGELOG_URL) + "/api/changelog"; }

Expected<std::string, std::string> fetch_changelog(const std::optional<std::string>& product,
                                                   const std::optional<std::string>& since) {
    return fetch_changelog_from(changelog_address(), product, since);
}

// Builds the query, fetches without a key and returns the answer as compact JSON with sorted
// members. Each failure gets its own wording for the user.
Expected<std::string, std::string> fetch_changelog_from(std::string_view address,
                                                        const std::optional<std::string>& product,
                                                        const std::optional<std::string>& since) {
    // The address must parse as a URL.
    {
        // The handle serves only this check and is released before the result is judged, so the
        // error return leaks nothing. The request below uses the text, not the parsed form.
        CURLU* parsed = curl_url();
        const std::string text(address);
        const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0);
        curl_url_cleanup(parsed);
        if (rc != CURLUE_OK) return unexpected(std::string(curl_url_strerror(rc)));
    }
    std::string query;
    // Absent parameters are left out and present ones encoded: product "a b" and since "1" give
    // two pairs joined by &, while since alone starts without one.
    if (product) query += "product=" + form_urlencode(*product);
    if (since) query += std::string(query.empty() ? "" : "&") + "since=" + form_urlencode(*since);
    std::string url(address);
    // A fragment is cut off first, because a query appended after # would belong to the fragment
    // and never reach the server.
    if (const auto hash = url.find('#'); hash != std::string::npos) url.erase(hash);
    // With product=a, /c becomes /c?product=a and /c?x=1 becomes /c?x=1&product=a. With no
    // parameters the second becomes /c?x=1&, and the next line removes that last &.
    url += (url.find('?') == std::string::npos ? "?" : "&") + query;
    if (url.ends_with("&")) url.pop_back();

    auto client = http::Client::make(timeouts().changelog);
    if (!client) return unexpected("HTTP client error: " + client.error());
    auto answer = client->send(http::Request{"GET", url, std::nullopt, {}, std::nullopt});
    if (!answer) return unexpected("Cannot reach the changelog: " + answer.error());
    // The status is judged before the body error, so a refused request is reported by its status
    // even when its body also failed to arrive.
    if (answer->status < 200 || answer->status > 299)
        return unexpected("Changelog request returned " + http::status_text(answer->status));
    if (answer->body_error) return unexpected("Cannot read the changelog: " + *answer->body_error);
    // This also serves as the validity check: an answer that does not read as JSON is reported as
    // a decoding error instead of being passed on.
    auto compact = detail::compact_answer(answer->body);
    if (!compact)
        return unexpected("Cannot read the changelog: error decoding response body for url (" +
                          http::display_url(url) + ")");
    return std::move(*compact);
}

}  // namespace brundax::app::hub
