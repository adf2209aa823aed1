// The readers of the hub's answers: what they hold while they read (counted
// allocation by allocation), the strict decoders' rules for each record, and
// the compact text of an error member and of the changelog, which must be the
// text a JSON document reader writes of the same value.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "brundax/app/hub.hpp"
#include "brundax/devhub/dev_hub.hpp"
#include "filled_text.hpp"
#include "test_places.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRUNDAX_COUNTS_ALLOCATIONS 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define BRUNDAX_COUNTS_ALLOCATIONS 1
#endif
#ifdef BRUNDAX_COUNTS_ALLOCATIONS
#include <sanitizer/allocator_interface.h>
#endif

namespace brundax::app {
namespace {

using nlohmann::json;
using testing::filled;
using namespace std::chrono_literals;

// ---- the heap's peak while one call runs on this thread ----

struct HeapCount {
    bool on = false;
    std::int64_t live = 0, peak = 0;
};
thread_local HeapCount heap;

#ifdef BRUNDAX_COUNTS_ALLOCATIONS
void on_malloc(const volatile void*, std::size_t size) {
    if (!heap.on) return;
    heap.live += static_cast<std::int64_t>(size);
    heap.peak = std::max(heap.peak, heap.live);
}
void on_free(const volatile void* p) {
    if (heap.on) heap.live -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
}
#endif

// Runs `run` in every build, and gives the most the heap held above its level
// before it, or none where this build cannot count.
std::optional<std::int64_t> peak_of(const std::function<void()>& run) {
#ifdef BRUNDAX_COUNTS_ALLOCATIONS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    if (installed) {
        heap = HeapCount{true, 0, 0};
        run();
        heap.on = false;
        return heap.peak;
    }
#endif
    run();
    return std::nullopt;
}

// Every key different, in descending order.
std::string many_keys(const std::string& head, const std::string& tail, std::size_t size) {
    std::string s = head + "{";
    for (std::size_t i = 999'999'999; s.size() + tail.size() + 20 < size; --i) {
        if (s.size() > head.size() + 1) s += ',';
        s += "\"k" + std::to_string(i) + "\":0";
    }
    return s + "}" + tail;
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::string kStarted =
    R"({"device_code":"d","user_code":"u","verification_url":"https://x","interval":1,"expires_in":9,"x":)";

std::string error_message(const std::string& body) {
    http::Response response;
    response.status = 404;
    response.body = body;
    return hub::hub_status_error("checking your account", response);
}

// Answers of every shape, a few MiB each: the reader holds at most eight times
// the answer while it reads, the record it gives back included. A reader that
// builds the answer as a document of values holds twenty to fifty times.
TEST(HubAnswers, ReadingHoldsAtMostEightTimesTheAnswer) {
    constexpr std::size_t kSize = 4u << 20;
    struct Case {
        const char* what;
        std::string body;
        std::function<bool(const std::string&)> read;
    };
    const auto started = [](const std::string& b) { return hub::decode_started(b).has_value(); };
    const auto polled = [](const std::string& b) { return hub::decode_polled(b).has_value(); };
    const auto error = [](const std::string& b) { return error_message(b).size() > b.size() / 2; };
    const Case cases[] = {
        {"lists nested to the limit", filled(kStarted + "[", nested(126), "]}", kSize), started},
        {"empty objects", filled(kStarted + "[", "{}", "]}", kSize), started},
        {"empty lists", filled(kStarted + "[", "[]", "]}", kSize), started},
        {"many keys", many_keys(kStarted, "}", kSize), started},
        {"one long text", R"({"status":")" + std::string(kSize, 'a') + R"("})", polled},
        {"empty scopes", filled(R"({"status":"x","scopes":[)", R"("")", "]}", kSize), polled},
        {"users' unknown members", filled(R"({"status":"x","user":{"id":"i","username":"u","x":[)", "0", "]}}", kSize),
         polled},
        {"signing keys", filled(R"({"keys":[)", R"({"fingerprint":""})", "]}", kSize),
         [](const std::string& b) { return hub::decode_keys(b).has_value(); }},
        {"findings", filled(R"({"status":"ok","findings":[)", R"({"level":"","code":"","message":""})", "]}", kSize),
         [](const std::string& b) { return hub::decode_status(b).has_value(); }},
        {"an error of nested lists", filled(R"({"error":[)", nested(126), "]}", kSize), error},
        {"an error of keys out of order", many_keys(R"({"error":)", "}", kSize), error},
        {"an error of one key many times", filled(R"({"error":{)", R"("":0)", "}}", kSize),
         [](const std::string& b) { return error_message(b).ends_with("\u2014 {\"\":0}"); }},
    };
    for (const auto& c : cases) {
        bool read = false;
        const auto peak = peak_of([&] { read = c.read(c.body); });
        EXPECT_TRUE(read) << c.what;
        if (peak) {
            EXPECT_LE(*peak, static_cast<std::int64_t>(8 * c.body.size()))
                << c.what << ": " << *peak / double(c.body.size()) << " times the answer";
        }
    }
}

class HubChangelog : public testing::PlacesFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.start());
        PlacesFixture::SetUp();
    }
    void TearDown() override {
        dev.stop();
        PlacesFixture::TearDown();
    }
    devhub::DevHub dev;
};

// The changelog passes the server's JSON through, written compactly: the
// fetch holds the answer's body and its compact text, and little more.
TEST_F(HubChangelog, ReadingHoldsAtMostEightTimesTheAnswer) {
    const std::string address = dev.base() + "/api/changelog";
    for (const std::string& body : {filled("[", nested(127), "]", 4u << 20), many_keys("", "", 4u << 20)}) {
        devhub::CannedAnswer a;
        a.status = 200;
        a.body = body;
        a.times = 1;
        dev.set_answer("GET /api/changelog", a);
        Expected<std::string, std::string> r = unexpected(std::string());
        const auto peak = peak_of([&] { r = hub::fetch_changelog_from(address, {}, {}); });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, json::parse(body).dump());
        if (peak) {
            EXPECT_LE(*peak, static_cast<std::int64_t>(8 * body.size())) << *peak / double(body.size());
        }
    }
}

// A server on 127.0.0.1 that answers the first request with `head` and then
// `repeat` again and again, until the client goes away.
class EndlessAnswer {
public:
    EndlessAnswer(std::string head, std::string repeat) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("the server cannot listen");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, head = std::move(head), repeat = std::move(repeat)] {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10'000) <= 0) return;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            bool ok = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) >= 0;
            // Sends until the client closes, or for at most 64 MiB.
            for (std::size_t sent = 0; ok && !stopping_ && sent < (64u << 20); sent += repeat.size())
                ok = ::send(client, repeat.data(), repeat.size(), MSG_NOSIGNAL) >= 0;
            ::close(client);
        });
    }
    ~EndlessAnswer() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

// The status line and headers of an answer are read by the HTTP library, which
// ends the call when they pass its limit of 300 KiB (interim answers counted),
// long before the time-out; the call holds little while it reads them.
TEST_F(HubChangelog, HeadersWithoutEndEndTheCall) {
    const std::pair<std::string, std::string> answers[] = {
        {"HTTP/1.1 200 OK\r\n", "X-Padding: " + std::string(1000, 'a') + "\r\n"},
        {"", "HTTP/1.1 100 Continue\r\nX-Padding: " + std::string(100, 'a') + "\r\n\r\n"},
    };
    hub::set_timeouts({30s, 30s, 30s});
    for (const auto& [head, repeat] : answers) {
        EndlessAnswer server(head, repeat);
        const auto start = std::chrono::steady_clock::now();
        Expected<std::string, std::string> r = unexpected(std::string());
        const auto peak = peak_of([&] { r = hub::fetch_changelog_from(server.url() + "/api/changelog", {}, {}); });
        ASSERT_FALSE(r) << repeat;
        EXPECT_TRUE(r.error().starts_with("Cannot reach the changelog: error sending request for url")) << r.error();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << r.error();
        if (peak) {
            EXPECT_LT(*peak, 2 << 20) << repeat;
        }
    }
    hub::set_timeouts({});
}

// The error member's compact text is what a JSON document reader writes of it:
// members in byte order of their keys (escapes read as the characters they
// stand for), of a key given twice the later one, numbers as it writes them.
TEST(HubAnswers, AnErrorMemberIsWrittenAsAJsonReaderWritesIt) {
    const char* const members[] = {
        R"({"b":1,"a":2,"c":{"z":[{"y":1,"x":2}],"a":null}})",
        R"({"a":1,"b":2,"a":3})",
        R"({"k":{"x":1,"x":{"q":1,"p":2}},"k":[1,{"d":1,"c":2,"d":3}]})",
        R"({"\u0000":1,"\n":2,"\"":3,"\\":4,"A":5,"\u00e9":6,"\u007f":7," ":8,"\t":9,"\u001f":10,"\/":11})",
        R"({"ab":1,"a":2,"a\u0000":3,"":4,"\ud83d\ude00":5,"\uffff":6})",
        R"([1E5,1e15,-0,0.1,-1.5e-7,18446744073709551615,18446744073709551616,-9223372036854775808,1.0])",
        R"("a \"text\" \u00e9")",
        R"({"e":[],"d":{},"c":[[]],"b":{"":{}},"a":true,"f":false})",
        R"([{"b":0,"a":{"b":0,"a":{"b":0,"a":{}}}}])",
        "17",
        "null",
    };
    for (const char* member : members) {
        const std::string body = std::string(R"( { "x" : 1 , "error" : )") + member + R"( , "y":[{"error":0}] } )";
        const json value = json::parse(body)["error"];
        const std::string message = value.is_string() ? value.get<std::string>() : value.dump();
        EXPECT_EQ(error_message(body), "checking your account: 404 Not Found \u2014 " + message) << member;
    }
    // The last "error" of the top object stands; one deeper down does not count.
    EXPECT_EQ(error_message(R"({"error":{"b":1,"a":2},"error":"second"})"),
              "checking your account: 404 Not Found \u2014 second");
    EXPECT_EQ(error_message(R"({"error":"first","error":{"b":1,"a":2}})"),
              "checking your account: 404 Not Found \u2014 {\"a\":2,\"b\":1}");
    for (const std::string body : {R"({"x":{"error":"deep"}})", R"([{"error":"in a list"}])", R"({"error":1}x)",
                                   R"({"error":1,})", "\xEF\xBB\xBF" R"({"error":[})"})
        EXPECT_EQ(error_message(body), "checking your account: 404 Not Found \u2014 " + body) << body;
}

// What each decoder takes and refuses, beside the tests of the calls that use them.
TEST(HubAnswers, DecodersFollowTheRecordRules) {
    const std::pair<std::string, bool> started[] = {
        {R"({"device_code":"d","user_code":"u","verification_url":"v","interval":1,"expires_in":-0})", true},
        {R"({"device_code":"d","user_code":"u","verification_url":"v","interval":1,"expires_in":-1})", false},
        {R"({"device_code":"d","user_code":"u","verification_url":"v","interval":1,"expires_in":1e2})", false},
        {R"({"device_code":"d","user_code":"u","verification_url":"v","interval":1})", false},
        {R"({"device_code":"d","user_code":"u","verification_url":null,"interval":1,"expires_in":1})", false},
        {R"({"device_code":"d","user_code":"u","verification_url":"v","interval":1,"expires_in":1,"x":{"a":[{"b":1,"b":2}]}})",
         false},
        {"\xEF\xBB\xBF" R"({"device_code":"d","user_code":"u","verification_url":"v","interval":1,"expires_in":1})",
         false},
        {R"([{"device_code":"d","user_code":"u","verification_url":"v","interval":1,"expires_in":1}])", false},
    };
    for (const auto& [body, ok] : started) EXPECT_EQ(hub::decode_started(body).has_value(), ok) << body;

    struct Polled {
        std::string body;
        bool ok, may_publish = false, user = false;
    };
    const Polled polled[] = {
        {R"({"status":"approved","key":"k","scopes":["mods:read","mods:write"],"user":{"id":"i","username":"n","x":[1]}})",
         true, true, true},
        {R"({"status":"approved","key":null,"user":null,"scopes":["Mods:Write"," mods:write"]})", true},
        {R"({"status":"approved","scopes":null})", false},
        {R"({"status":"approved","scopes":["mods:write",1]})", false},
        {R"({"status":"approved","scopes":"mods:write"})", false},
        {R"({"status":"approved","user":{"id":"i"}})", false},
        {R"({"status":"approved","user":["i","n"]})", false},
        {R"({"status":"approved","key":7})", false},
        {R"({"key":"k"})", false},
    };
    for (const auto& c : polled) {
        auto p = hub::decode_polled(c.body);
        ASSERT_EQ(p.has_value(), c.ok) << c.body;
        if (!p) continue;
        EXPECT_EQ(p->may_publish, c.may_publish) << c.body;
        EXPECT_EQ(p->user.has_value(), c.user) << c.body;
    }

    EXPECT_EQ(hub::decode_keys(R"({"keys":[{"fingerprint":"a","x":{}},{"fingerprint":"b"}]})"),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(hub::decode_keys(R"({"keys":[]})"), std::vector<std::string>{});
    for (const char* bad : {R"({"keys":null})", "{}", R"({"keys":[{"fingerprint":"a"},{}]})",
                            R"({"keys":[{"fingerprint":"a"},"b"]})", R"({"keys":[{"fingerprint":1}]})"})
        EXPECT_FALSE(hub::decode_keys(bad)) << bad;

    auto status = hub::decode_status(
        R"({"status":"published","findings":[{"level":"warn","code":"c","message":"m","x":1},{"message":"n","code":"d","level":"info"}]})");
    ASSERT_TRUE(status);
    ASSERT_EQ(status->findings.size(), 2u);
    EXPECT_EQ(status->findings[1].level, "info");
    EXPECT_EQ(status->findings[1].code, "d");
    EXPECT_EQ(status->findings[1].message, "n");
    EXPECT_TRUE(hub::decode_status(R"({"status":"s"})"));
    for (const char* bad : {R"({"status":"s","findings":null})", R"({"status":"s","findings":[{"level":"l","code":"c"}]})",
                            R"({"findings":[]})", R"({"status":"s","findings":[[]]})"})
        EXPECT_FALSE(hub::decode_status(bad)) << bad;
}

}  // namespace
}  // namespace brundax::app
