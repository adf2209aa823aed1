/*
 * Sends HTTP requests through one reusable libcurl handle per Client and answers questions about
 * addresses. Client::send resets the handle, sets the options and blocks in curl_easy_perform,
 * which calls back into the Impl. The flags those callbacks leave behind tell send why a transfer
 * ended. A failure before the final headers becomes an error, while a later one still gives a
 * Response, with body_error set. The address checks share split_url and host_of; send itself uses
 * display_url for its messages and is_loopback_address to decide on bypassing a proxy.
 */
#include "brundax/app/hub_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <utility>

#include "brundax/platform/url_syntax.hpp"

namespace brundax::app::http {

namespace {

using Clock = std::chrono::steady_clock;

// Client::make calls this before it creates a handle. call_once makes concurrent first callers
// wait until the one initialisation has finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header value may hold blanks, tabs and visible characters, never a line
// break or another control character that would end or split the header.
bool valid_header_value(std::string_view v) {
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative, count
    // as below 0x20 and be refused.
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// Folds only A-Z, so the result doesn't depend on the locale: "HTTPS" equals "https", while bytes
// outside ASCII must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Where the scheme ends ("://"), and the authority that follows it as a
// browser reads an http or https address: up to the first "/", "?", "#" or
// backslash.
struct UrlParts {
    // Both views point into the string given to split_url, which must outlive them.
    std::string_view scheme;
    std::string_view authority;
    std::size_t authority_begin = 0;
    bool well_formed = false;  // the authority is in the URL syntax and not ended by a backslash
};

std::optional<UrlParts> split_url(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    UrlParts p;
    p.scheme = url.substr(0, colon);
    p.authority_begin = colon + 3;
    const auto end = url.find_first_of("/?#\\", p.authority_begin);
    p.authority = url.substr(p.authority_begin, end == std::string_view::npos ? std::string_view::npos
                                                                              : end - p.authority_begin);
    p.well_formed = (end == std::string_view::npos || url[end] != '\\') &&
                    platform::authority_in_url_syntax(p.authority);
    return p;
}

}  // namespace

// libcurl's callbacks receive this object's address, so it must not move during a transfer. It
// lives on the heap, where moving the Client leaves it in place.
struct Client::Impl {
    CURL* curl = nullptr;
    // Applied separately to the wait for the final headers and to the body after them, so with 10
    // s a request may take about 20 s in all.
    std::chrono::milliseconds timeout{0};

    // Per-request progress, read by libcurl's callbacks.
    Clock::time_point deadline;
    bool headers_done = false;
    bool timed_out = false;
    bool over_cap = false;
    bool skip_success_body = false;
    // Marks an abort that on_header made on purpose, so that send doesn't report it as a body
    // error.
    bool body_skipped = false;
    std::string body;

    ~Impl() {
        if (curl) curl_easy_cleanup(curl);
    }

    // libcurl calls this once for each complete header line, including the blank one that ends a
    // header block. The data has no terminating zero, hence the view with a length. Returning
    // anything but n aborts the transfer.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Impl*>(self_ptr);
        const std::size_t n = size * count;
        const std::string_view line(data, n);
        if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(self->curl, CURLINFO_RESPONSE_CODE, &code);
            // An interim answer (1xx) is followed by the real one.
            if (code >= 200) {
                // Set before the early return below, since send would otherwise turn the
                // deliberate abort into a failed request.
                self->headers_done = true;
                self->deadline = Clock::now() + self->timeout;
                self->body.clear();
                if (self->skip_success_body && code <= 299) {
                    self->body_skipped = true;
                    return 0;  // ends the transfer before the body
                }
            }
        }
        return n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Impl*>(self_ptr);
        const std::size_t n = size * count;
        // Checked before appending, so the stored body never exceeds the cap; a body of exactly
        // kMaxBodyBytes is accepted.
        if (self->body.size() + n > kMaxBodyBytes) {
            self->over_cap = true;
            return 0;  // ends the transfer with a write error
        }
        self->body.append(data, n);
        return n;
    }

    // libcurl also calls this while no data arrives, which is what lets the deadline end a stalled
    // transfer. A non-zero result aborts it, and timed_out keeps the cause for send's message.
    static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Impl*>(self_ptr);
        if (Clock::now() > self->deadline) {
            self->timed_out = true;
            return 1;
        }
        return 0;
    }
};

// These members are defined here, where Impl is complete, because destroying it needs the full
// type. A moved-from Client has given its Impl away and must not be used to send.
Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Expected<Client, std::string> Client::make(std::chrono::milliseconds timeout) {
    global_init();
    auto impl = std::make_unique<Impl>();
    impl->curl = curl_easy_init();
    if (!impl->curl) return unexpected(std::string("the HTTP client could not be created"));
    impl->timeout = timeout;
    return Client(std::move(impl));
}

// One Client handles one request at a time, since the handle and the progress fields are shared by
// its calls. An HTTP error status such as 404 is an ordinary Response, not an error.
Expected<Response, std::string> Client::send(const Request& request) {
    Impl& s = *impl_;
    CURL* c = s.curl;
    const std::string shown = display_url(request.url);

    if (request.authorization && !valid_header_value(*request.authorization))
        return unexpected("builder error for url (" + shown + "): invalid header value for authorization");

    // Clears every option of the previous request, such as its method or body pointer, but keeps
    // open connections for reuse. Whatever a request needs must therefore be set again below.
    curl_easy_reset(c);
    s.headers_done = false;
    s.timed_out = false;
    s.over_cap = false;
    s.skip_success_body = request.skip_success_body;
    s.body_skipped = false;
    s.body.clear();
    // Must be set before the transfer starts, as on_progress compares against it.
    s.deadline = Clock::now() + s.timeout;

    // Starts zeroed, so an empty first character later means that libcurl left no message of its
    // own.
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A redirect goes back to the caller as its 3xx status, so the authorization header is never
    // carried on to another address here.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // This computer is reached directly, whatever proxy the environment names.
    if (is_loopback_address(request.url)) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // Zero would select libcurl's default connect timeout instead of a short one, hence the
    // minimum of 1 ms.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.timeout.count() > 0 ? s.timeout.count() : 1));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
    // Progress calls are off by default; without this line on_progress would never run and the
    // deadline would have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &s);

    // libcurl's own defaults that would add to what the request says are
    // switched off: a form content type on POST and the 100-continue pause.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    std::string auth_line;
    if (request.authorization) {
        auth_line = "authorization: " + *request.authorization;
        headers = curl_slist_append(headers, auth_line.c_str());
    }
    // A header name with nothing after the colon tells libcurl to leave that header out.
    const std::string type_line = request.content_type.empty() ? std::string("content-type:")
                                                               : "content-type: " + std::string(request.content_type);
    // The append copies the text, but the list itself is read during the transfer and may be freed
    // only after curl_easy_perform.
    headers = curl_slist_append(headers, type_line.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    const std::string method(request.method);
    if (method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        // Other methods are set up as a POST too, so that their body is sent the same way;
        // CURLOPT_CUSTOMREQUEST then replaces only the method word.
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        const auto body = request.body.value_or(std::span<const unsigned char>{});
        // The explicit size allows zero bytes within the body.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // libcurl keeps this pointer without copying, so the request's body must stay valid until
        // the transfer ends. An empty body passes "" because a null pointer would make libcurl ask
        // a read callback for data.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
        if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    auth_line.assign(auth_line.size(), '\0');
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // The client's own reasons come first, since libcurl would report them only as a callback
    // abort or a write error.
    std::string detail = s.timed_out  ? std::string("operation timed out")
                         : s.over_cap ? "the answer's body is over " + std::to_string(kMaxBodyBytes / (1024 * 1024)) +
                                            " MiB"
                         : errbuf[0] ? std::string(errbuf.data())
                                     : std::string(curl_easy_strerror(rc));
    if (rc != CURLE_OK && !s.headers_done)
        return unexpected("error sending request for url (" + shown + "): " + detail);
    Response r;
    r.status = static_cast<int>(code);
    // After a failure in mid-body this holds what had arrived, and body_error tells the caller
    // that it is incomplete.
    r.body = std::move(s.body);
    if (rc != CURLE_OK && !s.body_skipped) r.body_error = "error reading response body for url (" + shown + "): " + detail;
    return r;
}

// Codes without an entry, such as 418, give nothing, and status_text puts a placeholder in their
// place.
std::optional<std::string_view> reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return std::nullopt;
    }
}

// Pads to three digits: 404 gives "404 Not Found" and 7 gives "007 <unknown status code>".
std::string status_text(int status) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", status);
    const auto phrase = reason_phrase(status);
    return std::string(digits) + " " + std::string(phrase ? *phrase : "<unknown status code>");
}

std::string display_url(std::string_view url) {
    auto parts = split_url(url);
    if (!parts) return std::string(url);
    const auto at = parts->authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, parts->authority_begin));
    out.append(url.substr(parts->authority_begin + at + 1));
    return out;
}

namespace {

// An IPv4 address within 127.0.0.0/8 in plain dotted decimal: four parts of
// one to three digits, each 0-255 and without a leading zero. The HTTP library
// connects to such a host directly; other spellings it either reads otherwise
// (a leading zero as octal, fewer parts) or hands to the resolver as a name
// (a part over 255), which could send the request to another machine.
bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    std::size_t begin = 0;
    while (true) {
        // With no further dot, find gives npos and min turns it into the end of the host.
        const std::size_t end = std::min(host.find('.', begin), host.size());
        const std::string_view part = host.substr(begin, end - begin);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int value = 0;
        for (char ch : part) {
            if (ch < '0' || ch > '9') return false;
            value = value * 10 + (ch - '0');
        }
        // At most three digits were let through, so value is at most 999 and cannot overflow.
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        if (end == host.size()) break;
        // Another dot after the fourth part, as in "127.0.0.1.", is refused here; "127.1" ends the
        // loop with two parts and fails below.
        if (parts == 4) return false;
        begin = end + 1;
    }
    return parts == 4;
}

// Whether the host (with its port, if any) is this computer as the HTTP
// library will reach it: a loopback IPv4 address as above, [::1], or
// localhost exactly.
bool is_loopback_host(std::string_view host_and_port) {
    // A bracketed host is split at "]" because it contains colons itself: "[::1]:8080" gives
    // "[::1]" and ":8080". The port keeps its colon, so that "[::1]x" can be told apart and
    // refused.
    std::string_view host = host_and_port, port;
    if (host_and_port.starts_with('[')) {
        const auto close = host_and_port.find(']');
        if (close == std::string_view::npos) return false;
        host = host_and_port.substr(0, close + 1);
        port = host_and_port.substr(close + 1);
    } else if (const auto colon = host_and_port.find(':'); colon != std::string_view::npos) {
        host = host_and_port.substr(0, colon);
        port = host_and_port.substr(colon);
    }
    if (!port.empty()) {
        if (port[0] != ':') return false;
        for (char ch : port.substr(1))
            if (ch < '0' || ch > '9') return false;
    }
    return host == "[::1]" || host == "localhost" || is_loopback_ipv4(host);
}

// The host of an address with any user name and password left out; none when
// the address has no scheme or no host, or its authority is not in the URL
// syntax (another reader could find another host in it).
std::optional<std::string_view> host_of(const UrlParts& parts) {
    // The result keeps the port: the authority "u:p@h:80" gives "h:80".
    if (!parts.well_formed) return std::nullopt;
    std::string_view host = parts.authority;
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    if (host.empty()) return std::nullopt;
    return host;
}

}  // namespace

bool is_safe_address(std::string_view url) {
    auto parts = split_url(url);
    if (!parts) return false;
    auto host = host_of(*parts);
    if (!host) return false;
    if (ascii_iequals(parts->scheme, "https")) return true;
    if (!ascii_iequals(parts->scheme, "http")) return false;
    return is_loopback_host(*host);
}

// Looks at the host alone, whatever the scheme.
bool is_loopback_address(std::string_view url) {
    auto parts = split_url(url);
    if (!parts) return false;
    auto host = host_of(*parts);
    return host && is_loopback_host(*host);
}

}  // namespace brundax::app::http
