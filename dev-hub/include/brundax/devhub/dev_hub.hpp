#pragma once
// A development mod hub: a small HTTP server on 127.0.0.1 that answers the
// part of the hub's API the editor uses (device link, account, signing keys,
// mod pages, releases, archive upload and completion, the changelog), keeps
// everything in memory, and records every request it receives.
//
// Tests and the e2e suite steer it: approve or deny a device code, or give a
// route a canned answer (any status and body, with delays before the headers
// or before the body) to see how the client copes. The same controls are
// reachable over HTTP under /_dev/ for programs that run it as a process.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brundax::devhub {

// Route names: the method, a blank and the path template, e.g.
// "POST /api/v1/auth/device/token", "GET /api/v1/mods/{slug}",
// "PUT /api/v1/releases/{id}/archive", "GET /api/changelog".
std::optional<std::string> route_of(std::string_view method, std::string_view path);

// An answer that replaces a route's own handling.
struct CannedAnswer {
    int status = 500;
    std::string body;                            // sent as it stands
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};          // before the status line and headers
    std::chrono::milliseconds body_delay{0};     // after the headers, before the body
    int times = -1;                              // requests it answers; -1: until cleared
    bool handle_first = false;                   // the route's own handling runs first and its
                                                 // changes stand; only its answer is replaced
};

struct RecordedRequest {
    std::string method;
    std::string path;           // as received, before any decoding
    std::string query;          // the raw text after '?', empty when none
    bool has_query = false;     // whether the target held a '?'
    std::string route;          // the route name, empty for an unknown path
    std::string authorization;  // header value, empty when absent
    std::string content_type;   // header value, empty when absent
    std::string body;           // the first 64 KiB of the body
    std::uint64_t body_size = 0;
};

struct Options {
    bool approve_all = false;        // approve every device code at once; accept any key with the prefix
    std::uint64_t interval = 1;      // seconds between polls, as told to the client
    std::uint64_t expires_in = 600;  // lifetime of a device code
};

inline constexpr const char* kTokenPrefix = "bdx_";

class DevHub {
public:
    explicit DevHub(Options options = {});
    ~DevHub();
    DevHub(const DevHub&) = delete;
    DevHub& operator=(const DevHub&) = delete;

    // Listens on 127.0.0.1 (port 0: any free port) on a thread of its own.
    // Returns the port, or none when the port cannot be bound.
    std::optional<int> start(int port = 0);
    void stop();
    int port() const;
    std::string base() const;  // "http://127.0.0.1:PORT"

    // Device codes: approve (with the scopes asked for), deny or expire one by
    // its user code, or every pending one when the code is empty. Returns how many.
    int approve(std::string_view user_code = {});
    int deny(std::string_view user_code = {});
    int expire(std::string_view user_code = {});
    std::vector<std::string> pending_user_codes() const;

    void set_answer(std::string route, CannedAnswer answer);
    void clear_answers();

    std::vector<RecordedRequest> requests() const;
    void clear_requests();

    // The keys the hub has issued (the e2e checks the stored key against them).
    std::vector<std::string> issued_keys() const;
    // Registers a key directly, as if the user made one on the hub's site.
    std::string issue_key();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace brundax::devhub
