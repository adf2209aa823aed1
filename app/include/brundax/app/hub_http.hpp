#pragma once
// The blocking HTTP client of the hub and changelog calls (libcurl): one
// request at a time, a time-out that runs until the answer's status and headers
// have arrived and then again while its body is read, no redirects followed,
// only http and https, and answer bodies capped so that a server cannot fill
// the memory. A client keeps its connection between the requests it sends.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brundax/expected.hpp"

namespace brundax::app::http {

// The most an answer's body may hold.
inline constexpr std::size_t kMaxBodyBytes = 16u * 1024 * 1024;

struct Request {
    std::string_view method;  // "GET", "POST" or "PUT"
    std::string url;
    std::optional<std::string> authorization;  // the header's whole value
    std::string_view content_type;             // empty: no such header
    std::optional<std::span<const unsigned char>> body;
    // An answer whose body the caller does not read: when the status is 2xx the
    // transfer ends once the status and headers are in, and the answer comes back
    // with an empty body (a slow or broken body then neither stalls nor fails it).
    bool skip_success_body = false;
};

struct Response {
    int status = 0;
    std::string body;
    // Set when the status and headers came but the body did not arrive whole
    // (time-out, broken connection, over the cap): the client's description.
    std::optional<std::string> body_error;
};

class Client {
public:
    // Fails with libcurl's description when no client can be made.
    static Expected<Client, std::string> make(std::chrono::milliseconds timeout);

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // Sends one request. Fails with a one-line description (the kind of failure
    // and the URL, without any header value) when it cannot be sent or no
    // status and headers arrive in time.
    Expected<Response, std::string> send(const Request& request);

    struct Impl;

private:
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The status code's reason phrase from the IANA registry, or none.
std::optional<std::string_view> reason_phrase(int status);
// "404 Not Found"; "299 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

// The URL as shown in messages: any user name and password are left out.
std::string display_url(std::string_view url);

// Whether an address may carry a key or an archive: https, or http to this
// computer (localhost, 127.0.0.0/8, [::1]).
bool is_safe_address(std::string_view url);
// Whether an address names this computer (localhost, 127.0.0.0/8, [::1]).
// Requests to it never go through a proxy: a proxy set for the outside world
// would otherwise see the key of a local hub in clear text.
bool is_loopback_address(std::string_view url);

}  // namespace brundax::app::http
