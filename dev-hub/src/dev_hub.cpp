/*
 * Serves a mod hub's HTTP API, its web pages and a set of control routes, with its data kept in
 * memory. Starting registers the handlers, binds the port and runs the server on its own thread;
 * stopping ends pending delays and joins that thread. An API request first passes an intercepting
 * step that records it and may give a canned answer, and otherwise goes on to its handler. An
 * approved device code yields a key, keys authorize the writing routes, and a release goes from
 * creation through upload to completion. Handlers run on server threads, so one mutex guards the
 * changing data.
 */
#include "brundax/devhub/dev_hub.hpp"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

namespace brundax::devhub {

using nlohmann::json;

namespace {

// Keeps a large archive from staying in memory with its record; body_size still gives the full
// length.
constexpr std::size_t kRecordedBodyLimit = 64 * 1024;
// This is 52,428,800 bytes: an archive of exactly that size is accepted and one byte more is
// answered with 413.
constexpr std::size_t kArchiveLimit = 50ull * 1024 * 1024;

struct Account {
    std::string id = "u_1001";
    std::string username = "dev-modder";
};

// A code starts as pending, or as approved under approve_all. From pending it can become approved,
// denied or expired, and the token route turns approved into consumed when it hands out the key.
// No step leads back to pending.
struct DeviceCode {
    std::string user_code;
    std::vector<std::string> scopes;
    std::string state = "pending";  // pending, approved, denied, expired, consumed
    // On the steady clock, so that setting the system time does not move it. Only the token route
    // compares it.
    std::chrono::steady_clock::time_point expires;
};

struct SigningKeyRow {
    // Lowercase hex SHA-256 of the 32 decoded key bytes, used to recognise a key sent again;
    // public_key keeps the Base64 text as it came.
    std::string fingerprint;
    std::string label;
    std::string public_key;
};

struct Mod {
    std::string name;
    std::string summary;
    std::vector<std::string> versions;
};

// The upload stores these facts in place of the archive itself, and the complete route judges the
// release from them.
struct Release {
    std::string id;
    std::string slug;
    std::string version;
    std::string changelog;
    bool uploaded = false;
    std::uint64_t archive_size = 0;
    bool zip = false;
    bool has_signature = false;
    bool completed = false;
};

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> b(bytes);
    randombytes_buf(b.data(), b.size());
    // sodium_bin2hex writes two digits for each byte and a closing NUL, so 16 bytes need 33
    // characters. Dropping the NUL afterwards leaves 32.
    std::string out(bytes * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), b.data(), b.size());
    out.pop_back();
    return out;
}

// Makes codes of the form XXXX-XXXX, the dash going in before the fifth character. The 28
// characters to choose from leave out the vowels and the digits 0 and 1.
std::string random_user_code() {
    static constexpr char kAlphabet[] = "BCDFGHJKLMNPQRSTVWXZ23456789";
    std::string code;
    for (int i = 0; i < 8; ++i) {
        if (i == 4) code.push_back('-');
        // The - 1 keeps the closing NUL of the literal out of the draw.
        code.push_back(kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)]);
    }
    return code;
}

// Works in one pass over the input, so the ampersand of an added entity is not escaped again.
// Quotes are replaced too because the link page puts the result inside a quoted attribute.
std::string html_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Texts from requests are echoed in answers and may hold ill-formed UTF-8, on which dump throws by
// default; the replace handler writes U+FFFD instead.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(dump(body), "application/json");
}

void send_error(httplib::Response& res, int status, std::string_view message) {
    send_json(res, status, json{{"error", message}});
}

// The false turns parse exceptions off, so bad JSON comes back as a discarded value. An empty
// body, bad JSON and JSON that is no object, such as [1], all give nullopt.
std::optional<json> json_body(const httplib::Request& req) {
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// Gives a pointer into `o`, not a copy, so it holds only while `o` lives unchanged. Null stands
// for a missing member and also for one that is not a string.
const std::string* text_member(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

std::vector<json> sample_changelog() {
    auto release = [](std::string product, std::string name, std::string version, std::string date,
                      std::string title, std::string summary, json sections) {
        // The tag and the path are derived from the product and version: launcher 1.2.0 gives the
        // path /changelog/launcher/1.2.0.
        return json{{"product", product},     {"productName", name}, {"version", version},
                    {"date", date},           {"title", title},      {"summary", summary},
                    {"sections", sections},   {"tag", product + "@" + version},
                    {"path", "/changelog/" + product + "/" + version}};
    };
    return {
        release("tag-editor", "BRUNDAX Tag Editor", "0.9.0", "2026-12-10", "Publishing from the editor",
                "Link your hub account and publish a mod without leaving the editor.",
                json::array({json{{"heading", "Added"},
                                  {"items", {"Publish a release from the mod tab.", "Link by a short code."}}},
                             json{{"heading", "Fixed"}, {"items", {"Long tag paths no longer wrap badly."}}}})),
        release("tag-editor", "BRUNDAX Tag Editor", "0.8.1", "2026-11-02", "Script fixes",
                "Scripts with long names compile again.",
                json::array({json{{"heading", "Fixed"}, {"items", {"Script names over 31 characters."}}}})),
        release("launcher", "BRUNDAX Launcher", "1.2.0", "2026-11-20", "Faster start", "The launcher starts faster.",
                json::array()),
    };
}

}  // namespace

// The whole path has to match, and [^/]+ takes one non-empty segment: GET /api/v1/mods/abc gives
// "GET /api/v1/mods/{slug}", while /api/v1/mods/abc/ gives nullopt.
std::optional<std::string> route_of(std::string_view method, std::string_view path) {
    struct Pattern {
        const char* method;
        std::regex path;
        const char* name;
    };
    // Compiled once, on the first call. A route added with `on` below needs a row here as well:
    // without one its requests are recorded with an empty route name and no canned answer can
    // reach it.
    static const std::vector<Pattern> patterns = {
        {"POST", std::regex("/api/v1/auth/device/start"), "POST /api/v1/auth/device/start"},
        {"POST", std::regex("/api/v1/auth/device/token"), "POST /api/v1/auth/device/token"},
        {"GET", std::regex("/api/v1/account/me"), "GET /api/v1/account/me"},
        {"POST", std::regex("/api/v1/account/signing-keys"), "POST /api/v1/account/signing-keys"},
        {"GET", std::regex("/api/v1/account/signing-keys"), "GET /api/v1/account/signing-keys"},
        {"GET", std::regex("/api/v1/mods/[^/]+"), "GET /api/v1/mods/{slug}"},
        {"POST", std::regex("/api/v1/mods"), "POST /api/v1/mods"},
        {"POST", std::regex("/api/v1/mods/[^/]+/releases"), "POST /api/v1/mods/{slug}/releases"},
        {"PUT", std::regex("/api/v1/releases/[^/]+/archive"), "PUT /api/v1/releases/{id}/archive"},
        {"POST", std::regex("/api/v1/releases/[^/]+/complete"), "POST /api/v1/releases/{id}/complete"},
        {"GET", std::regex("/api/changelog"), "GET /api/changelog"},
    };
    const std::string p(path);
    for (const auto& pattern : patterns) {
        if (method == pattern.method && std::regex_match(p, pattern.path)) return std::string(pattern.name);
    }
    return std::nullopt;
}

struct DevHub::State {
    Options options;
    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Guards `stopping` and the containers and counter below. The options, the account and the
    // port do not change once requests arrive, so handlers read them without it. It is not
    // recursive: code that holds it must not call pause, authorized or change_devices, which lock
    // it themselves.
    mutable std::mutex mutex;
    std::condition_variable wake;  // cuts delays short when the hub stops
    bool stopping = false;

    Account account;
    std::map<std::string, DeviceCode> devices;  // by device code
    std::vector<std::string> keys;
    std::vector<SigningKeyRow> signing_keys;
    std::map<std::string, Mod> mods;
    std::map<std::string, Release> releases;
    std::uint64_t next_release = 1;
    std::map<std::string, CannedAnswer> answers;
    std::vector<RecordedRequest> recorded;

    // Waits for `d` or until the hub stops.
    void pause(std::chrono::milliseconds d) {
        if (d.count() <= 0) return;
        std::unique_lock<std::mutex> lock(mutex);
        // The wait gives the mutex back while it sleeps, so other requests go on. With `stopping`
        // already set it returns at once.
        wake.wait_for(lock, d, [this] { return stopping; });
    }

    // Locks the mutex itself, so handlers call it before they take the lock; the other order would
    // deadlock.
    bool authorized(const httplib::Request& req) {
        const std::string header = req.get_header_value("Authorization");
        if (!header.starts_with("Bearer ")) return false;
        const std::string key = header.substr(7);
        std::lock_guard<std::mutex> lock(mutex);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
        // The prefix is 4 characters long, so under approve_all at least one more must follow:
        // bdx_x passes and bdx_ alone does not.
        return options.approve_all && key.starts_with(kTokenPrefix) && key.size() > 4;
    }

    // Moves only pending codes, so a decision stands: approving a code twice gives 1 and then 0,
    // and a later deny does not undo it. The map is keyed by device code, hence the scan for the
    // user code.
    int change_devices(std::string_view user_code, const char* to) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (auto& [code, device] : devices) {
            if (device.state != "pending") continue;
            if (!user_code.empty() && device.user_code != user_code) continue;
            device.state = to;
            ++n;
        }
        return n;
    }

    void routes();
    void control_routes();
};

DevHub::DevHub(Options options) : state_(std::make_unique<State>()) { state_->options = options; }

DevHub::~DevHub() { stop(); }

std::optional<int> DevHub::start(int port) {
    State& s = *state_;
    // Codes and keys are drawn with libsodium, which has to be initialised first; a repeated call
    // just returns 1.
    if (sodium_init() < 0) return std::nullopt;
    // All handlers are in place before the port is bound, so no request can meet a half-filled
    // routing table.
    s.routes();
    s.control_routes();
    s.server.set_keep_alive_timeout(2);
    // The server itself turns away bodies above this limit. The extra 1 MiB lets an archive
    // slightly over 50 MiB reach the upload route, so that it is recorded and gets that route's
    // JSON error.
    s.server.set_payload_max_length(kArchiveLimit + 1024 * 1024);
    if (port == 0) {
        // The port has to be stored before the thread starts, because the device start route
        // builds its link address from it without the lock.
        s.port = s.server.bind_to_any_port("127.0.0.1");
        if (s.port < 0) return std::nullopt;
    } else {
        if (!s.server.bind_to_port("127.0.0.1", port)) return std::nullopt;
        s.port = port;
    }
    // Binding is done by now, so a port already in use is reported by start and not lost on the
    // thread. The thread refers to the State, which outlives it because the destructor stops the
    // hub and joins first.
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    // A stop that came before the loop ran would be missed: wait until it runs.
    while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return s.port;
}

// May be called again, as the destructor does after an explicit stop, and also after a failed
// start: joinable() keeps join from running without a thread. `stopping` stays set, so later
// pauses do not wait.
void DevHub::stop() {
    State& s = *state_;
    {
        // Taking the mutex closes the gap between a waiting thread's look at `stopping` and its
        // going to sleep, in which the notification would be missed.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stopping = true;
    }
    // Delays are ended before the join, since the server's loop waits for running handlers to
    // finish; a canned delay of a minute would otherwise hold up stop for as long.
    s.wake.notify_all();
    s.server.stop();
    if (s.thread.joinable()) s.thread.join();
}

int DevHub::port() const { return state_->port; }
std::string DevHub::base() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

int DevHub::approve(std::string_view user_code) { return state_->change_devices(user_code, "approved"); }
int DevHub::deny(std::string_view user_code) { return state_->change_devices(user_code, "denied"); }
int DevHub::expire(std::string_view user_code) { return state_->change_devices(user_code, "expired"); }

std::vector<std::string> DevHub::pending_user_codes() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& [code, device] : state_->devices)
        if (device.state == "pending") out.push_back(device.user_code);
    return out;
}

void DevHub::set_answer(std::string route, CannedAnswer answer) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->answers[std::move(route)] = std::move(answer);
}

void DevHub::clear_answers() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->answers.clear();
}

std::vector<RecordedRequest> DevHub::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->recorded;
}

void DevHub::clear_requests() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->recorded.clear();
}

std::vector<std::string> DevHub::issued_keys() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->keys;
}

std::string DevHub::issue_key() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A key is the prefix and 32 hex digits, 36 characters in all. The token route makes its keys
    // the same way.
    state_->keys.push_back(kTokenPrefix + random_hex(16));
    return state_->keys.back();
}

void DevHub::State::routes() {
    using httplib::Request;
    using httplib::Response;

    // Every request is recorded first; a canned answer then replaces the route's own.
    using Handler = std::function<void(const Request&, Response&)>;
    // Gives true when the request has been answered, and false when the caller must still run the
    // handler. Only routes registered through `on` come here; the /link, /mods and /_dev/ handlers
    // are added to the server directly and are not recorded.
    auto intercept = [this](const Request& req, Response& res, const Handler& handler) -> bool {
        RecordedRequest r;
        r.method = req.method;
        const auto q = req.target.find('?');
        // Without a '?' q is npos, and substr then gives the whole target. /a?b=1 splits into /a
        // and b=1, while /a? gives an empty query with has_query true.
        r.path = req.target.substr(0, q);
        r.has_query = q != std::string::npos;
        if (r.has_query) r.query = req.target.substr(q + 1);
        // The lookup uses req.path, which the server has already decoded and separated from the
        // query; r.path keeps the form that was sent.
        r.route = route_of(req.method, req.path).value_or("");
        r.authorization = req.get_header_value("Authorization");
        r.content_type = req.get_header_value("Content-Type");
        r.body = req.body.substr(0, kRecordedBodyLimit);
        r.body_size = req.body.size();

        std::optional<CannedAnswer> canned;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!req.path.starts_with("/_dev/")) recorded.push_back(r);
            auto it = answers.find(r.route);
            if (!r.route.empty() && it != answers.end()) {
                // Copied out so that the delays and the handler below run without the lock. The
                // handler and pause both take the mutex and would deadlock under it.
                canned = it->second;
                // Only a positive count runs down: with times at 2 the first request leaves 1, and
                // the second reaches 0 and removes the entry. The copy is made first because erase
                // ends the life of what `it` points to.
                if (it->second.times > 0 && --it->second.times == 0) answers.erase(it);
            }
        }
        if (!canned) return false;

        if (canned->handle_first) {
            // The route's own work is done and kept; only its answer is replaced.
            Response ignored;
            handler(req, ignored);
        }
        pause(canned->delay);
        res.status = canned->status;
        // The server calls a content provider after it has sent the headers, so the delay falls
        // between headers and body. The chunked form needs no length in advance.
        if (canned->body_delay.count() > 0) {
            // The provider runs after this function has returned and `canned` is gone, so it
            // shares ownership of the text.
            auto body = std::make_shared<std::string>(canned->body);
            const auto delay = canned->body_delay;
            res.set_chunked_content_provider(canned->content_type,
                                             [this, body, delay](std::size_t, httplib::DataSink& sink) {
                                                 pause(delay);
                                                 sink.write(body->data(), body->size());
                                                 // Marks the body as complete; without it the server
                                                 // would ask the provider for more.
                                                 sink.done();
                                                 return true;
                                             });
        } else if (!canned->body.empty()) {
            res.set_content(canned->body, canned->content_type);
        }
        return true;
    };
    auto on = [this, intercept](const char* method, const char* pattern, Handler handler) {
        // Captured by copy because the server keeps the wrapped handler after routes() has
        // returned and its locals are gone.
        auto wrapped = [intercept, handler](const Request& req, Response& res) {
            if (!intercept(req, res, handler)) handler(req, res);
        };
        const std::string m = method;
        // A method other than GET and POST is registered as PUT.
        if (m == "GET") server.Get(pattern, wrapped);
        else if (m == "POST") server.Post(pattern, wrapped);
        else server.Put(pattern, wrapped);
    };

    on("POST", "/api/v1/auth/device/start", [this](const Request& req, Response& res) {
        auto body = json_body(req);
        if (!body) return send_error(res, 400, "the body must be a JSON object");
        // Entries that are not strings are dropped and a missing list counts as empty; neither is
        // an error.
        std::vector<std::string> scopes;
        if (auto it = body->find("scopes"); it != body->end() && it->is_array())
            for (const auto& s : *it)
                if (s.is_string()) scopes.push_back(s.get<std::string>());
        DeviceCode device;
        device.user_code = random_user_code();
        device.scopes = scopes;
        device.expires = std::chrono::steady_clock::now() + std::chrono::seconds(options.expires_in);
        if (options.approve_all) device.state = "approved";
        // The client polls with this 48-digit code, which is also the map's key. The short user
        // code is the one a person sees and approves.
        const std::string code = random_hex(24);
        {
            std::lock_guard<std::mutex> lock(mutex);
            devices[code] = device;
        }
        send_json(res, 200,
                  json{{"device_code", code},
                       {"user_code", device.user_code},
                       {"verification_url", "http://127.0.0.1:" + std::to_string(port) + "/link"},
                       {"interval", options.interval},
                       {"expires_in", options.expires_in}});
    });

    on("POST", "/api/v1/auth/device/token", [this](const Request& req, Response& res) {
        auto body = json_body(req);
        const std::string* code = body ? text_member(*body, "device_code") : nullptr;
        if (!code) return send_error(res, 400, "device_code is required");
        // Held to the end, because `device` refers into the map and keys.back() is read after the
        // push. It also keeps two polls at the same moment from both collecting a key for one
        // code.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = devices.find(*code);
        // A consumed code is answered like an unknown one, so each device code yields at most one
        // key.
        if (it == devices.end() || it->second.state == "consumed")
            return send_json(res, 400, json{{"error", "unknown device code"}});
        DeviceCode& device = it->second;
        // No timer expires codes: a pending one changes at the first poll after its time. An
        // approved code is not compared with the clock and still yields its key.
        if (device.state == "pending" && std::chrono::steady_clock::now() > device.expires) device.state = "expired";
        // Pending, denied and expired go out with status 200, so a client has to read the status
        // member; 400 is left for codes the hub does not know and bad requests.
        if (device.state != "approved") return send_json(res, 200, json{{"status", device.state}});
        device.state = "consumed";
        keys.push_back(kTokenPrefix + random_hex(16));
        send_json(res, 200,
                  json{{"status", "approved"},
                       {"key", keys.back()},
                       {"scopes", device.scopes},
                       {"user", {{"id", account.id}, {"username", account.username}}}});
    });

    on("GET", "/api/v1/account/me", [this](const Request& req, Response& res) {
        if (!authorized(req)) return send_error(res, 401, "invalid or missing key");
        send_json(res, 200, json{{"id", account.id}, {"username", account.username}});
    });

    on("POST", "/api/v1/account/signing-keys", [this](const Request& req, Response& res) {
        if (!authorized(req)) return send_error(res, 401, "invalid or missing key");
        auto body = json_body(req);
        // The test of body makes a null pointer cover a bad body as well as a missing member, so
        // one check below answers both.
        const std::string* label = body ? text_member(*body, "label") : nullptr;
        const std::string* key = body ? text_member(*body, "public_key") : nullptr;
        if (!label || !key) return send_error(res, 400, "label and public_key are required");
        unsigned char raw[33];
        std::size_t len = 0;
        // A 32-byte key is 44 Base64 characters with its padding. Decoding fails on characters
        // outside the alphabet, on text left over and on more than 33 bytes. A result of 33 bytes
        // still fits the buffer, and the length test rejects it.
        if (sodium_base642bin(raw, sizeof raw, key->data(), key->size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL) != 0 ||
            len != 32)
            return send_error(res, 422, "public_key must be 32 bytes in standard Base64");
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, raw, 32);
        // Two digits for each of the 32 digest bytes and the closing NUL, 65 characters.
        char hex[crypto_hash_sha256_BYTES * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
        std::lock_guard<std::mutex> lock(mutex);
        auto it = std::find_if(signing_keys.begin(), signing_keys.end(),
                               [&](const SigningKeyRow& r) { return r.fingerprint == hex; });
        // Sending a registered key again adds no row and keeps the first label, yet is answered
        // with 201 and the same fingerprint.
        if (it == signing_keys.end()) signing_keys.push_back({hex, *label, *key});
        send_json(res, 201, json{{"fingerprint", hex}});
    });

    on("GET", "/api/v1/account/signing-keys", [this](const Request& req, Response& res) {
        if (!authorized(req)) return send_error(res, 401, "invalid or missing key");
        json rows = json::array();
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& k : signing_keys)
            rows.push_back({{"fingerprint", k.fingerprint}, {"label", k.label}, {"public_key", k.public_key}});
        send_json(res, 200, json{{"keys", rows}});
    });

    // Needs no key, unlike the account routes and those that write. The pattern's first group,
    // matches[1], is the slug.
    on("GET", R"(/api/v1/mods/([^/]+))", [this](const Request& req, Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = mods.find(req.matches[1]);
        if (it == mods.end()) return send_error(res, 404, "no mod with that slug");
        send_json(res, 200,
                  json{{"slug", it->first}, {"name", it->second.name}, {"summary", it->second.summary},
                       {"versions", it->second.versions}});
    });

    on("POST", "/api/v1/mods", [this](const Request& req, Response& res) {
        if (!authorized(req)) return send_error(res, 401, "invalid or missing key");
        auto body = json_body(req);
        const std::string* name = body ? text_member(*body, "name") : nullptr;
        const std::string* slug = body ? text_member(*body, "slug") : nullptr;
        if (!name || !slug) return send_error(res, 400, "name and slug are required");
        // Optional, and empty when absent. The body can be dereferenced here because a non-null
        // name and slug prove that it was an object.
        const std::string* summary = text_member(*body, "summary");
        std::lock_guard<std::mutex> lock(mutex);
        // The test and the insertion share one lock, so of two requests for the same slug at once
        // one gets 201 and the other 409.
        if (mods.contains(*slug)) return send_error(res, 409, "that slug is taken");
        mods[*slug] = Mod{*name, summary ? *summary : "", {}};
        send_json(res, 201, json{{"slug", *slug}});
    });

    on("POST", R"(/api/v1/mods/([^/]+)/releases)", [this](const Request& req, Response& res) {
        if (!authorized(req)) return send_error(res, 401, "invalid or missing key");
        auto body = json_body(req);
        const std::string* version = body ? text_member(*body, "version") : nullptr;
        if (!version) return send_error(res, 400, "version is required");
        const std::string* changelog = text_member(*body, "changelog_md");
        std::lock_guard<std::mutex> lock(mutex);
        auto mod = mods.find(req.matches[1]);
        if (mod == mods.end()) return send_error(res, 404, "no mod with that slug");
        auto& versions = mod->second.versions;
        if (std::find(versions.begin(), versions.end(), *version) != versions.end())
            return send_error(res, 409, "version " + *version + " already exists");
        // The version is taken when the release is created, before its archive arrives, so asking
        // for it again gives 409 even if nothing was uploaded.
        versions.push_back(*version);
        Release r;
        // One counter serves all mods: the first release is rel_1 and the next rel_2, whichever
        // mod it belongs to.
        r.id = "rel_" + std::to_string(next_release++);
        r.slug = mod->first;
        r.version = *version;
        r.changelog = changelog ? *changelog : "";
        releases[r.id] = r;
        send_json(res, 201, json{{"id", r.id}, {"version", r.version}});
    });

    on("PUT", R"(/api/v1/releases/([^/]+)/archive)", [this](const Request& req, Response& res) {
        if (!authorized(req)) return send_error(res, 401, "invalid or missing key");
        // An exact comparison: a value with a parameter after the type is answered with 415 too.
        // This check and the size limit come before the release is looked up.
        if (req.get_header_value("Content-Type") != "application/zip")
            return send_error(res, 415, "the archive must be sent as application/zip");
        if (req.body.size() > kArchiveLimit) return send_error(res, 413, "archives are limited to 50 MiB");
        std::lock_guard<std::mutex> lock(mutex);
        auto it = releases.find(req.matches[1]);
        if (it == releases.end()) return send_error(res, 404, "no such release");
        Release& r = it->second;
        // A further upload to the same release overwrites these facts.
        r.uploaded = true;
        r.archive_size = req.body.size();
        // These four bytes open the first entry of a ZIP file, so an archive without entries does
        // not pass. The length is given explicitly for the view.
        r.zip = req.body.starts_with(std::string_view("PK\x03\x04", 4));
        // ZIP stores entry names uncompressed, so a search of the raw bytes finds the name without
        // unpacking.
        r.has_signature = req.body.find("signature.json") != std::string::npos;
        res.status = 204;
    });

    on("POST", R"(/api/v1/releases/([^/]+)/complete)", [this](const Request& req, Response& res) {
        if (!authorized(req)) return send_error(res, 401, "invalid or missing key");
        std::lock_guard<std::mutex> lock(mutex);
        auto it = releases.find(req.matches[1]);
        if (it == releases.end()) return send_error(res, 404, "no such release");
        Release& r = it->second;
        if (!r.uploaded) return send_error(res, 409, "upload the archive first");
        json findings = json::array();
        auto finding = [&](const char* level, const char* code, std::string message) {
            findings.push_back({{"level", level}, {"code", code}, {"message", std::move(message)}});
        };
        // Only the ZIP check changes the status; the other findings inform or warn. An unsigned
        // ZIP of 1000 bytes without a changelog is published with three findings: archive.size,
        // signature.missing and changelog.empty. A rejected release is answered with 200 as well,
        // so the client must read the status.
        std::string status = "published";
        if (!r.zip) {
            status = "rejected";
            finding("error", "archive.not_zip", "The archive is not a ZIP file.");
        }
        finding("info", "archive.size", "Received " + std::to_string(r.archive_size) + " bytes.");
        if (!r.has_signature) finding("warning", "signature.missing", "The archive is not signed.");
        else if (signing_keys.empty())
            finding("warning", "signature.unregistered", "The archive is signed by a key this account has not registered.");
        else finding("info", "signature.present", "Signed by a key registered to " + account.username + ".");
        if (r.changelog.empty()) finding("warning", "changelog.empty", "This release has no changelog.");
        r.completed = status == "published";
        send_json(res, 200, json{{"status", status}, {"findings", findings}});
    });

    on("GET", "/api/changelog", [](const Request& req, Response& res) {
        const std::string product = req.get_param_value("product");
        json list = json::array();
        // A missing product parameter reads as empty and selects every entry; product=launcher
        // selects one of the three, product=tag-editor two.
        for (auto& release : sample_changelog())
            if (product.empty() || release["product"] == product) list.push_back(release);
        send_json(res, 200, json{{"releases", list}});
    });

    // The pages a person sees: the approval page the editor opens, and a mod's page.
    server.Get("/link", [this](const Request& req, Response& res) {
        // Escaped once for its three uses, as text and in two hidden fields. The browser undoes
        // the escapes when it posts a form, so the approve and deny routes get the plain code.
        const std::string code = html_escape(req.get_param_value("code"));
        res.set_content("<!doctype html><title>Link a device</title><h1>Link a device</h1>"
                        "<p>Code: <strong>" + code + "</strong> for " + html_escape(account.username) +
                            "</p><form method=post action=/link/approve><input type=hidden name=code value=\"" +
                            code + "\"><button>Approve</button></form><form method=post action=/link/deny>"
                                   "<input type=hidden name=code value=\"" +
                            code + "\"><button>Deny</button></form>",
                        "text/html; charset=utf-8");
    });
    server.Post("/link/approve", [this](const Request& req, Response& res) {
        // The form's fields arrive as parameters. A count of 0 means the code is unknown or was
        // already decided, and only the text tells the person so.
        const int n = change_devices(req.get_param_value("code"), "approved");
        res.set_content(n ? "Approved. You can go back to the editor." : "No pending code matches.", "text/plain");
    });
    server.Post("/link/deny", [this](const Request& req, Response& res) {
        const int n = change_devices(req.get_param_value("code"), "denied");
        res.set_content(n ? "Denied." : "No pending code matches.", "text/plain");
    });
    server.Get(R"(/mods/([^/]+))", [this](const Request& req, Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = mods.find(req.matches[1]);
        if (it == mods.end()) {
            res.status = 404;
            return res.set_content("No such mod.", "text/plain");
        }
        // Sent as plain text, so the name and versions need no HTML escaping.
        std::string text = it->second.name + "\n";
        for (const auto& v : it->second.versions) text += "  " + v + "\n";
        res.set_content(text, "text/plain; charset=utf-8");
    });
}

// These handlers are added to the server directly, past the intercepting step, so they are not
// recorded and still work while API routes have canned answers.
void DevHub::State::control_routes() {
    using httplib::Request;
    using httplib::Response;
    auto change = [this](const char* to) {
        // The handler outlives this call and keeps a copy of `to`, which points to a string
        // literal and so stays valid. Without a code parameter the user code is empty and every
        // pending code changes.
        return [this, to](const Request& req, Response& res) {
            send_json(res, 200, json{{"changed", change_devices(req.get_param_value("code"), to)}});
        };
    };
    server.Post("/_dev/approve", change("approved"));
    server.Post("/_dev/deny", change("denied"));
    server.Post("/_dev/expire", change("expired"));
    server.Get("/_dev/pending", [this](const Request&, Response& res) {
        json codes = json::array();
        std::lock_guard<std::mutex> lock(mutex);
        // A code past its lifetime is still listed until a token request marks it expired.
        for (const auto& [code, device] : devices)
            if (device.state == "pending") codes.push_back(device.user_code);
        send_json(res, 200, codes);
    });
    server.Post("/_dev/answer", [this](const Request& req, Response& res) {
        auto body = json_body(req);
        const std::string* route = body ? text_member(*body, "route") : nullptr;
        if (!route) return send_error(res, 400, "route is required");
        // Members left out of the body get the same defaults as in CannedAnswer: status 500, JSON,
        // no delays, no limit on uses.
        CannedAnswer a;
        a.status = body->value("status", 500);
        a.body = body->value("body", std::string());
        a.content_type = body->value("content_type", std::string("application/json"));
        a.delay = std::chrono::milliseconds(body->value("delay_ms", 0));
        a.body_delay = std::chrono::milliseconds(body->value("body_delay_ms", 0));
        a.times = body->value("times", -1);
        a.handle_first = body->value("handle_first", false);
        std::lock_guard<std::mutex> lock(mutex);
        // Replaces an earlier answer for the route together with its remaining count. The name is
        // not checked: it has to equal one that route_of gives, such as "GET /api/changelog", or
        // the answer is not used.
        answers[*route] = a;
        send_json(res, 200, json{{"route", *route}});
    });
    server.Post("/_dev/reset", [this](const Request&, Response& res) {
        // Clears the canned answers and the record only. Devices, keys, mods and releases stay, so
        // a slug taken before a reset is still taken after it.
        std::lock_guard<std::mutex> lock(mutex);
        answers.clear();
        recorded.clear();
        send_json(res, 200, json::object());
    });
    server.Get("/_dev/requests", [this](const Request&, Response& res) {
        json list = json::array();
        std::lock_guard<std::mutex> lock(mutex);
        // The key itself is left out: a fixed text shows that the header was sent. Of the body
        // only the size is given, while requests() also returns the recorded bytes.
        for (const auto& r : recorded)
            list.push_back({{"method", r.method},
                            {"path", r.path},
                            {"query", r.query},
                            {"route", r.route},
                            {"authorization", r.authorization.empty() ? "" : "Bearer …"},
                            {"content_type", r.content_type},
                            {"body_size", r.body_size}});
        send_json(res, 200, list);
    });
}

}  // namespace brundax::devhub
