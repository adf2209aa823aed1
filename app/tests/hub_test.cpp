// The hub client against the development hub on 127.0.0.1: base address and
// its refusal of unsafe addresses, the status and transport errors, time-outs
// per phase, the device link's table of answers, the stored key and author,
// the account calls, the release sequence and the changelog.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "brundax/app/hub.hpp"
#include "brundax/app/hub_key.hpp"
#include "brundax/app/settings.hpp"
#include "brundax/devhub/dev_hub.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

using namespace std::chrono_literals;
using devhub::CannedAnswer;
using devhub::DevHub;
using nlohmann::json;

class Hub : public testing::PlacesFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.start());
        env["BRUNDAX_HUB"] = dev.base() + "/";
        install();
        hub::set_timeouts({30s, 30s, 30s});
    }
    void TearDown() override {
        hub::set_timeouts({});
        dev.stop();
        PlacesFixture::TearDown();
    }
    void answer(std::string route, int status, std::string body, int times = -1) {
        CannedAnswer a;
        a.status = status;
        a.body = std::move(body);
        a.times = times;
        dev.set_answer(std::move(route), a);
    }
    std::vector<devhub::RecordedRequest> sent() const { return dev.requests(); }
    // Links through the hub's own approval and returns the stored key.
    std::string link() {
        auto started = hub::hub_link_start();
        EXPECT_TRUE(started) << started.error();
        EXPECT_EQ(dev.approve(), 1);
        auto polled = hub::hub_link_poll();
        EXPECT_TRUE(polled) << polled.error();
        return read_hub_key().value_or("");
    }

    DevHub dev;
};

TEST(HubBase, FromTheEnvironmentTrimmedOrBuiltIn) {
    const std::string builtin = [] {
        set_places(platform::Places{});
        return hub::hub_base_url();
    }();
    EXPECT_TRUE(builtin.starts_with("https://")) << builtin;
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, builtin},
        {"", builtin},
        {" \t\n", builtin},
        {"///", builtin},
        {"  https://hub.example/prefix/x///  ", "https://hub.example/prefix/x"},
        {"https://hub.example/ /", "https://hub.example/ "},
        {"https://a/b/c", "https://a/b/c"},
    };
    for (const auto& [v, expected] : cases) {
        const std::optional<std::string> value = v;
        platform::Places p;
        p.env = [value](std::string_view name) -> std::optional<std::string> {
            if (name == "BRUNDAX_HUB") return value;
            return std::nullopt;
        };
        set_places(p);
        EXPECT_EQ(hub::hub_base_url(), expected) << value.value_or("(unset)");
    }
    set_places(platform::Places{});
}

TEST(HubBase, OnlyHttpsOrLoopbackHttpMayCarryTheKey) {
    const std::pair<const char*, bool> cases[] = {
        {"https://hub.example", true},        {"HTTPS://hub.example:8443/p", true},
        {"http://127.0.0.1:8080", true},      {"http://127.1.2.3", true},
        {"http://localhost:9", true},         {"http://[::1]:9/api", true},
        {"http://hub.example", false},        {"http://127.0.0.1.evil.example", false},
        {"http://127.0.0.1@evil.example", false}, {"ftp://hub.example", false},
        {"hub.example", false},               {"http://", false},
        {"http://[::2]", false},              {"file:///etc/passwd", false},
        {"http://localhost.evil.example", false}, {"http://localhost.evil.example:9/api", false},
        {"http://localhost.", false},         {"http://localhostx", false},
        // An authority outside the URL syntax: a browser would find another host in it.
        {"http://evil.example\\@127.0.0.1", false}, {"https://evil.example\\@127.0.0.1", false},
        {"http://evil.example @127.0.0.1", false},  {"http://evil.example\t@127.0.0.1", false},
        {"http://a@b@127.0.0.1", false},            {"https://hub.example\\", false},
        {"https://hub\r\n.example", false},          {"https://h\xC3\xA9" "b.example", false},
        {"https://hub.example%2", false},           {"https://hub%2Eexample", true},
        {"https://u:p@hub.example/a\\b", true},
    };
    for (const auto& [url, safe] : cases) EXPECT_EQ(http::is_safe_address(url), safe) << url;
    // This computer, and nothing else, is reached without a proxy.
    const std::pair<const char*, bool> loopback[] = {
        {"http://127.0.0.1:8080", true},  {"https://localhost/x", true},          {"http://[::1]:9/api", true},
        {"http://user@127.1.2.3", true},  {"https://hub.example", false},         {"http://localhost.evil.example", false},
        {"http://127.0.0.1.evil.example", false}, {"hub.example", false},
        {"http://evil.example\\@127.0.0.1", false}, {"http://evil.example @127.0.0.1", false},
    };
    for (const auto& [url, local] : loopback) EXPECT_EQ(http::is_loopback_address(url), local) << url;
}

TEST(HubBase, ThisComputerIsOnlyWhatTheHttpLibraryReachesWithoutTheResolver) {
    // Dotted decimal within 127.0.0.0/8, every part 0-255 without a leading zero, [::1] and localhost.
    // Other spellings the HTTP library either reads as another number (octal, hex, fewer parts) or
    // passes to the resolver as a name, which a hosts entry or search domain may send anywhere.
    const std::pair<const char*, bool> hosts[] = {
        {"127.0.0.1", true},        {"127.0.0.0", true},       {"127.255.255.255", true},
        {"127.10.100.200", true},   {"localhost", true},       {"[::1]", true},
        {"127.0.0.999", false},     {"127.0.0.256", false},    {"127.256.0.1", false},
        {"127.0.0.01", false},      {"127.0.0.08", false},     {"127.000.000.001", false},
        {"0127.0.0.1", false},      {"127.1", false},          {"127.0.1", false},
        {"127.0.0.1.1", false},     {"127.0.0.1.", false},     {"127..0.1", false},
        {".127.0.0.1", false},      {"127.0.0.", false},       {"1270.0.0.1", false},
        {"128.0.0.1", false},       {"0x7f.0.0.1", false},     {"127.0.0.0x1", false},
        {"2130706433", false},      {"127.0.0.%31", false},    {"127.0.0.1%00", false},
        {"127.0.0.-1", false},      {"127.0.0.+1", false},     {"127.0.0.1 ", false},
        {"LOCALHOST", false},       {"localhost.", false},     {"[::1", false},
        {"[0:0:0:0:0:0:0:1]", false}, {"[::ffff:127.0.0.1]", false}, {"[::1%25lo]", false},
    };
    for (const auto& [host, local] : hosts) {
        for (const std::string port : {"", ":18087", ":"}) {
            const std::string url = "http://" + std::string(host) + port + "/api";
            EXPECT_EQ(http::is_safe_address(url), local) << url;
            EXPECT_EQ(http::is_loopback_address(url), local) << url;
            // Over https any host will do, if its authority is in the URL syntax (no blank).
            EXPECT_EQ(http::is_safe_address("https://" + std::string(host) + port),
                      std::string_view(host).find(' ') == std::string_view::npos)
                << host;
        }
    }
    // What follows the host must be a port.
    for (const char* url : {"http://127.0.0.1:80x", "http://127.0.0.1:-1", "http://[::1]x", "http://[::1]:9:9",
                            "http://127.0.0.1:9:9"})
        EXPECT_FALSE(http::is_safe_address(url)) << url;
}

TEST_F(Hub, PlainHttpToAnotherHostIsRefusedBeforeAnyRequest) {
    ASSERT_TRUE(save_hub_key("bdx_secret"));
    env["BRUNDAX_HUB"] = "http://user:pw@hub.example/";
    install();
    auto r = hub::fetch_hub_account("bdx_secret");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "http://hub.example: the hub address must be https (plain http only to this computer). "
                         "Fix BRUNDAX_HUB.");
    EXPECT_FALSE(hub::hub_link_start());
    EXPECT_TRUE(sent().empty());
    // The status still shows the address the user set, so they can see what is wrong.
    EXPECT_EQ(hub::hub_status().base, "http://user:pw@hub.example");

    // Spellings of this computer's address other than plain dotted decimal are refused like any other
    // host (the HTTP library would read these two as 127.0.0.1, but others like them as a name).
    const std::string port = std::to_string(dev.port());
    for (const std::string host : {"127.0.0.01", "127.000.000.001"}) {
        env["BRUNDAX_HUB"] = "http://" + host + ":" + port;
        install();
        EXPECT_EQ(hub::fetch_hub_account("bdx_secret").error(),
                  "http://" + host + ":" + port +
                      ": the hub address must be https (plain http only to this computer). Fix BRUNDAX_HUB.");
        EXPECT_FALSE(hub::hub_link_start());
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(Hub, StatusErrorsNameTheStepStatusAndMessage) {
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    const std::string step = "checking your account: ";
    const Case cases[] = {
        {404, R"({"error":"no such account"})", step + "404 Not Found \u2014 no such account"},
        {500, "", step + "500 Internal Server Error"},
        {401, R"({"error":""})", step + "401 Unauthorized"},
        {400, R"({"error":{"z":1,"a":[true,null]}} )", step + R"(400 Bad Request — {"a":[true,null],"z":1})"},
        {409, R"({"error":null})", step + "409 Conflict \u2014 null"},
        {422, R"({"message":"x"})", step + R"(422 Unprocessable Content — {"message":"x"})"},
        {502, "<html><body>Bad gateway</body></html>\n", step + "502 Bad Gateway \u2014 <html><body>Bad gateway</body></html>\n"},
        {418, "  teapot ", step + "418 <unknown status code> \u2014   teapot "},
        {300, R"({"id":"u","username":"n"})", step + R"(300 Multiple Choices — {"id":"u","username":"n"})"},
        {299, R"({"id":"u","username":"n"})", ""},
        {204, "", "could not reach the hub: error decoding response body for url (" + dev.base() +
                      "/api/v1/account/me)"},
        {200, R"({"id":7,"username":"n"})", "could not reach the hub: error decoding response body for url (" +
                                                dev.base() + "/api/v1/account/me)"},
        {200, R"({"id":"u"})", "could not reach the hub: error decoding response body for url (" + dev.base() +
                                   "/api/v1/account/me)"},
        {200, R"({"id":"u","username":"n","id":"v"})", "could not reach the hub: error decoding response body for url (" +
                                                           dev.base() + "/api/v1/account/me)"},
        {200, R"({"id":"u","username":"n"} x)", "could not reach the hub: error decoding response body for url (" +
                                                    dev.base() + "/api/v1/account/me)"},
        {200, " {\"id\":\"u\",\"username\":\"n\",\"extra\":[1]}\r\n\t ", ""},
    };
    for (const auto& c : cases) {
        answer("GET /api/v1/account/me", c.status, c.body);
        auto r = hub::fetch_hub_account("bdx_k");
        if (c.expected.empty()) {
            ASSERT_TRUE(r) << c.status << ": " << r.error();
            EXPECT_EQ(r->id, "u");
        } else {
            ASSERT_FALSE(r) << c.status;
            EXPECT_EQ(r.error(), c.expected) << c.status;
        }
    }
}

TEST_F(Hub, EachPhaseHasItsOwnTimeOut) {
    hub::set_timeouts({1000ms, 1000ms, 1000ms});
    CannedAnswer slow_headers;
    slow_headers.status = 200;
    slow_headers.body = R"({"id":"u","username":"n"})";
    slow_headers.delay = 5s;
    dev.set_answer("GET /api/v1/account/me", slow_headers);
    auto t0 = std::chrono::steady_clock::now();
    auto r = hub::fetch_hub_account("bdx_k");
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4500ms);
    EXPECT_EQ(r.error(), "could not reach the hub: error sending request for url (" + dev.base() +
                             "/api/v1/account/me): operation timed out");

    // Headers in time, the body too late: a success cannot be read...
    CannedAnswer slow_body = slow_headers;
    slow_body.delay = 0ms;
    slow_body.body_delay = 5s;
    dev.set_answer("GET /api/v1/account/me", slow_body);
    r = hub::fetch_hub_account("bdx_k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not reach the hub: error reading response body for url (" + dev.base() +
                             "/api/v1/account/me): operation timed out");
    // ...and a failure's body counts as empty.
    slow_body.status = 503;
    slow_body.body = R"({"error":"down"})";
    dev.set_answer("GET /api/v1/account/me", slow_body);
    r = hub::fetch_hub_account("bdx_k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "checking your account: 503 Service Unavailable");

    // Each phase gets the whole time-out: headers after 1 s and the body 1 s later pass a 1.8 s limit.
    slow_body.status = 200;
    slow_body.body = R"({"id":"u","username":"n"})";
    slow_body.delay = 1000ms;
    slow_body.body_delay = 1000ms;
    hub::set_timeouts({1800ms, 1800ms, 1800ms});
    dev.set_answer("GET /api/v1/account/me", slow_body);
    EXPECT_TRUE(hub::fetch_hub_account("bdx_k"));
}

TEST_F(Hub, AnAnswerOverTheCapIsNotRead) {
    answer("GET /api/v1/account/me", 200, std::string(17 * 1024 * 1024, ' '));
    auto r = hub::fetch_hub_account("bdx_k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not reach the hub: error reading response body for url (" + dev.base() +
                             "/api/v1/account/me): the answer's body is over 16 MiB");
}

// A proxy on 127.0.0.1 that records whether anything reached it and answers nothing.
class RecordingProxy {
public:
    RecordingProxy() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("the proxy cannot listen");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            while (!stopping_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                contacted_ = true;
                char buf[4096];
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 1000) > 0) {
                    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                    if (n > 0) {
                        std::lock_guard lock(mutex_);
                        received_.append(buf, static_cast<std::size_t>(n));
                    }
                }
                ::close(client);
            }
        });
    }
    ~RecordingProxy() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool contacted() const { return contacted_; }
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false}, contacted_{false};
    mutable std::mutex mutex_;
    std::string received_;
};

// Sets the process's proxy variables (which the HTTP client reads itself) for one scope.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::string& proxy) {
        for (const char* name : kSet) set(name, proxy.c_str());
        for (const char* name : kCleared) set(name, nullptr);
    }
    ~ProxyEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    static constexpr const char* kSet[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
    static constexpr const char* kCleared[] = {"no_proxy", "NO_PROXY"};
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Hub, AProxyNeverSeesTheKeyOfAHubOnThisComputer) {
    RecordingProxy proxy;
    const std::string key = dev.issue_key();
    {
        ProxyEnvironment through(proxy.url());
        auto me = hub::fetch_hub_account(key);
        ASSERT_TRUE(me) << me.error();
        ASSERT_TRUE(hub::hub_link_start());
        env["BRUNDAX_HUB"] = "http://localhost:" + std::to_string(dev.port());
        install();
        ASSERT_TRUE(hub::fetch_hub_account(key));
    }
    EXPECT_FALSE(proxy.contacted()) << proxy.received();
    EXPECT_EQ(proxy.received().find(key), std::string::npos);
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[0].authorization, "Bearer " + key);
    // The link ends here, so that no test after this one in the process finds it pending.
    EXPECT_EQ(dev.approve(), 1);
    EXPECT_TRUE(hub::hub_link_poll());
}

TEST_F(Hub, AnswersNestedDeeperThan128LevelsAreMalformed) {
    // Arrays nested `depth` levels deep.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string decode =
        "could not reach the hub: error decoding response body for url (" + dev.base() + "/api/v1/account/me)";
    struct Case {
        int status;
        std::string body, expected;  // an empty expectation: the account decodes
    };
    const Case cases[] = {
        // The object is the first level.
        {200, R"({"id":"u","username":"n","extra":)" + nested(127) + "}", ""},
        {200, R"({"id":"u","username":"n","extra":)" + nested(128) + "}", decode},
        {200, R"({"id":"u","username":"n","extra":")" + std::string(300, '[') + "\"}", ""},
        {200, std::string(16'000'000, '['), decode},
        {404, R"({"extra":)" + nested(127) + R"(,"error":"gone"})", "checking your account: 404 Not Found \u2014 gone"},
        {404, R"({"extra":)" + nested(128) + R"(,"error":"gone"})",
         "checking your account: 404 Not Found \u2014 {\"extra\":" + nested(128) + R"(,"error":"gone"})"},
    };
    for (const auto& c : cases) {
        answer("GET /api/v1/account/me", c.status, c.body);
        auto r = hub::fetch_hub_account("bdx_k");
        if (c.expected.empty()) {
            EXPECT_TRUE(r) << c.body.size() << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.body.size();
            EXPECT_EQ(r.error(), c.expected) << c.body.size();
        }
    }
    // The device link's answers and the changelog follow the same rule.
    answer("POST /api/v1/auth/device/start", 200,
           R"({"device_code":"d","user_code":"u","verification_url":"https://x","interval":1,"expires_in":9,"x":)" +
               nested(128) + "}");
    EXPECT_EQ(hub::hub_link_start().error(), "could not reach the hub: error decoding response body for url (" +
                                                 dev.base() + "/api/v1/auth/device/start)");
    const std::string address = dev.base() + "/api/changelog";
    answer("GET /api/changelog", 200, nested(128));
    auto deep = hub::fetch_changelog_from(address, {}, {});
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_EQ(*deep, nested(128));
    answer("GET /api/changelog", 200, nested(129));
    EXPECT_EQ(hub::fetch_changelog_from(address, {}, {}).error(),
              "Cannot read the changelog: error decoding response body for url (" + address + "?)");
}

// An answer of the cap's size is parsed or refused in one pass over it: a
// member of millions of empty objects, which a reader that walks the earlier
// siblings each time a value closes would take hours over (the test's ctest
// time-out, app/tests/time_limits.cmake, then ends it).
TEST_F(Hub, AnswersUpToTheCapAreReadInOnePass) {
    const std::string head =
        R"({"device_code":"d","user_code":"u","verification_url":"https://x","interval":1,"expires_in":9)";
    // `head` and `extra`, then the member "x" of empty objects to the cap's size.
    const auto filled = [&](const std::string& extra) {
        std::string body = head + extra + R"(,"x":[{})";
        const std::size_t end = http::kMaxBodyBytes - 2;
        body.reserve(http::kMaxBodyBytes);
        while (body.size() + 3 <= end) body += ",{}";
        body.append(end - body.size(), ' ');
        return body + "]}";
    };

    std::string body = filled("");
    ASSERT_EQ(body.size(), http::kMaxBodyBytes);
    answer("POST /api/v1/auth/device/start", 200, std::move(body), 1);
    auto started = hub::hub_link_start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->user_code, "u");
    ASSERT_TRUE(hub::hub_unlink());

    // A key given twice is refused where it stands, before the rest is read.
    answer("POST /api/v1/auth/device/start", 200, filled(R"(,"interval":2)"), 1);
    EXPECT_EQ(hub::hub_link_start().error(), "could not reach the hub: error decoding response body for url (" +
                                                 dev.base() + "/api/v1/auth/device/start)");
    EXPECT_EQ(hub::hub_link_poll().error(), "no link in progress");
}

// A NUL byte is not the end of an answer: what follows it is read like any
// other text after the value, and refused.
TEST_F(Hub, TextAfterANulByteIsRead) {
    using namespace std::string_literals;
    const std::string started =
        R"({"device_code":"d","user_code":"u","verification_url":"https://x","interval":1,"expires_in":9})";
    answer("POST /api/v1/auth/device/start", 200, started + "\0{\"garbage\":["s, 1);
    EXPECT_EQ(hub::hub_link_start().error(), "could not reach the hub: error decoding response body for url (" +
                                                 dev.base() + "/api/v1/auth/device/start)");
    EXPECT_EQ(hub::hub_link_poll().error(), "no link in progress");
    answer("POST /api/v1/auth/device/start", 200, started + "\0"s, 1);
    EXPECT_FALSE(hub::hub_link_start());

    // The status error's message is then the whole body, as for any body that is not one JSON value.
    const std::string error_body = "{\"error\":\"gone\"}\0{\"error\":\"x\"}"s;
    answer("POST /api/v1/auth/device/start", 404, error_body, 1);
    EXPECT_EQ(hub::hub_link_start().error(), "starting the link: 404 Not Found \u2014 " + error_body);

    const std::string address = dev.base() + "/api/changelog";
    answer("GET /api/changelog", 200, "null\0["s, 1);
    EXPECT_EQ(hub::fetch_changelog_from(address, {}, {}).error(),
              "Cannot read the changelog: error decoding response body for url (" + address + "?)");
}

TEST_F(Hub, NothingListensAndTheKeyIsCheckedAndTrimmed) {
    env["BRUNDAX_HUB"] = "http://127.0.0.1:1";
    install();
    auto r = hub::fetch_hub_account("bdx_k");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("could not reach the hub: error sending request for url (http://127.0.0.1:1/api/v1/account/me): "))
        << r.error();

    env["BRUNDAX_HUB"] = dev.base();
    install();
    r = hub::fetch_hub_account("bdx_in\r\nX-Injected: 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not reach the hub: builder error for url (" + dev.base() +
                             "/api/v1/account/me): invalid header value for authorization");
    EXPECT_TRUE(sent().empty());

    const std::string key = dev.issue_key();
    ASSERT_TRUE(hub::fetch_hub_account(" \n" + key + " \r\n"));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].authorization, "Bearer " + key);
}

TEST_F(Hub, LinkByCodeStoresTheKeyAndTheAuthor) {
    auto poll_first = hub::hub_link_poll();
    ASSERT_FALSE(poll_first);
    EXPECT_EQ(poll_first.error(), "no link in progress");
    EXPECT_TRUE(sent().empty());

    auto started = hub::hub_link_start();
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(dev.pending_user_codes().size(), 1u);
    EXPECT_EQ(started->user_code, dev.pending_user_codes()[0]);
    EXPECT_EQ(started->verification_url, dev.base() + "/link?code=" + started->user_code);
    EXPECT_EQ(started->interval, 1u);
    EXPECT_EQ(started->expires_in, 600u);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].body, R"({"client_name":"BRUNDAX Tag Editor","scopes":["mods:read","mods:write"]})");
    EXPECT_EQ(sent()[0].content_type, "application/json");
    EXPECT_EQ(sent()[0].authorization, "");

    auto polled = hub::hub_link_poll();
    ASSERT_TRUE(polled) << polled.error();
    EXPECT_EQ(polled->status, "pending");
    EXPECT_EQ(polled->username, std::nullopt);

    dev.approve(started->user_code);
    polled = hub::hub_link_poll();
    ASSERT_TRUE(polled) << polled.error();
    EXPECT_EQ(polled->status, "approved");
    EXPECT_EQ(polled->username, "dev-modder");
    EXPECT_EQ(read_hub_key(), dev.issued_keys().at(0));
    EXPECT_EQ(load_hub_author(), std::make_pair(std::string("u_1001"), std::string("dev-modder")));
    auto status = hub::hub_status();
    EXPECT_EQ(status.base, dev.base());
    EXPECT_TRUE(status.has_key);
    EXPECT_EQ(status.username, "dev-modder");
    EXPECT_EQ(hub::hub_link_poll().error(), "no link in progress");

    // The device code travels only in the poll bodies, never in an error text.
    const auto requests = sent();
    EXPECT_EQ(requests[1].authorization, "");
    EXPECT_EQ(json::parse(requests[1].body), json::parse(requests[2].body));
}

TEST_F(Hub, PollAnswersFollowTheTable) {
    struct Case {
        std::string body;
        std::string status_or_error;  // "!" prefix: an error text
        bool key_stored;
        bool link_stays;
        std::optional<std::string> username;
    };
    const Case cases[] = {
        {R"({"status":"pending","key":"bdx_x","scopes":["mods:write"]})", "pending", false, true, std::nullopt},
        {R"({"status":"approved","scopes":["mods:write"]})",
         "!approved, but the hub sent no key \u2014 try linking again", false, true, std::nullopt},
        {R"({"status":"approved","key":"bdx_x","scopes":["mods:read"]})",
         "!that key cannot publish. Approve the link from the tag editor's own code, not one shown by another app.",
         false, false, std::nullopt},
        {R"({"status":"approved","key":"bdx_x"})",
         "!that key cannot publish. Approve the link from the tag editor's own code, not one shown by another app.",
         false, false, std::nullopt},
        {R"({"status":"approved","key":" bdx_x ","scopes":["Mods:Write","mods:write"],"user":null})", "approved",
         true, false, std::nullopt},
        {R"({"status":"approved","key":"bdx_x","scopes":["mods:write"],"user":{"id":"u9","username":"nine"}})",
         "approved", true, false, "nine"},
        {R"({"status":"Approved","key":"bdx_x","scopes":["mods:write"]})", "Approved", false, false, std::nullopt},
        {R"({"status":"denied"})", "denied", false, false, std::nullopt},
        {R"({"status":"approved","key":"bdx_x","scopes":null})",
         "!could not reach the hub: error decoding response body for url (" + dev.base() + "/api/v1/auth/device/token)",
         false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(save_hub_key(""));
        save_hub_author("u1", "earlier");
        ASSERT_TRUE(hub::hub_link_start());
        answer("POST /api/v1/auth/device/token", 200, c.body, 1);
        auto r = hub::hub_link_poll();
        if (c.status_or_error.starts_with('!')) {
            ASSERT_FALSE(r) << c.body;
            EXPECT_EQ(r.error(), c.status_or_error.substr(1));
        } else {
            ASSERT_TRUE(r) << c.body << ": " << r.error();
            EXPECT_EQ(r->status, c.status_or_error);
            EXPECT_EQ(r->username, c.username) << c.body;
        }
        EXPECT_EQ(read_hub_key().has_value(), c.key_stored) << c.body;
        if (c.key_stored) {
            EXPECT_EQ(read_hub_key(), "bdx_x");
            // Without a user in the answer the earlier author stays.
            EXPECT_EQ(load_hub_author()->second, c.username.value_or("earlier"));
        }
        auto next = hub::hub_link_poll();
        EXPECT_EQ(next ? std::string("poll sent") : next.error(),
                  c.link_stays ? "poll sent" : "no link in progress")
            << c.body;
    }
}

TEST_F(Hub, ApprovedWithoutKeyAsksAgainWithTheSameCode) {
    ASSERT_TRUE(hub::hub_link_start());
    ASSERT_TRUE(hub::hub_link_start());  // the second start's code is the one polled
    answer("POST /api/v1/auth/device/token", 200, R"({"status":"approved"})", 1);
    EXPECT_FALSE(hub::hub_link_poll());
    EXPECT_TRUE(hub::hub_link_poll());
    const auto r = sent();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2].body, r[3].body);
    EXPECT_NE(r[2].body.find(json::parse(r[2].body)["device_code"].get<std::string>()), std::string::npos);
    // The second start's device code is the one the dev hub knows as pending second.
    EXPECT_NE(json::parse(r[3].body)["device_code"], "");
}

TEST_F(Hub, TheUserCodeIsPercentEncodedAndTheApprovalPageMustBeSafe) {
    const std::pair<std::string, std::string> cases[] = {
        {"AB CD", "?code=AB%20CD"},
        {"a-._~Z9", "?code=a-._~Z9"},
        {"\xC3\xA9/&", "?code=%C3%A9%2F%26"},
        {"", "?code="},
    };
    for (const auto& [code, suffix] : cases) {
        answer("POST /api/v1/auth/device/start", 200,
               json{{"device_code", "d"}, {"user_code", code}, {"verification_url", "https://hub.example/link?x=1"},
                    {"interval", 0}, {"expires_in", 5}}
                   .dump(),
               1);
        auto r = hub::hub_link_start();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->verification_url, "https://hub.example/link?x=1" + suffix);
        EXPECT_EQ(r->user_code, code);
    }
    ASSERT_TRUE(hub::hub_unlink());
    answer("POST /api/v1/auth/device/start", 200,
           R"x({"device_code":"d","user_code":"C","verification_url":"javascript:alert(1)","interval":1,"expires_in":5})x",
           1);
    auto refused = hub::hub_link_start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "javascript:alert(1): the hub's approval page is not an https address");
    EXPECT_EQ(hub::hub_link_poll().error(), "no link in progress");

    for (const char* bad : {R"({"device_code":"d","user_code":"C","verification_url":"https://h","interval":-1,"expires_in":5})",
                            R"({"device_code":"d","user_code":"C","verification_url":"https://h","interval":1.5,"expires_in":5})"}) {
        answer("POST /api/v1/auth/device/start", 200, bad, 1);
        auto r = hub::hub_link_start();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("could not reach the hub: error decoding response body")) << r.error();
        EXPECT_EQ(hub::hub_link_poll().error(), "no link in progress");
    }
    answer("POST /api/v1/auth/device/start", 503, R"({"error":"maintenance"})", 1);
    EXPECT_EQ(hub::hub_link_start().error(), "starting the link: 503 Service Unavailable \u2014 maintenance");
}

// An approval page goes to the browser, which reads its address by the URL
// standard: the host ends at a backslash (so "evil.example\@127.0.0.1" is
// evil.example), and tabs and line breaks are dropped. An authority with any
// character outside the URL syntax is refused before the link starts.
TEST_F(Hub, AnApprovalPageWhoseHostTheBrowserReadsOtherwiseIsRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://evil.example\\@127.0.0.1/approve", "http://evil.example\\@127.0.0.1/approve"},
        {"http://127.0.0.1\\.evil.example/approve", "http://127.0.0.1\\.evil.example/approve"},
        {"http://evil.example\t@127.0.0.1/approve", "http://127.0.0.1/approve"},
        {"http://evil.example @127.0.0.1/approve", "http://127.0.0.1/approve"},
        {"http://evil.example\n@127.0.0.1/approve", "http://127.0.0.1/approve"},
        {"http://a@evil.example@127.0.0.1/approve", "http://127.0.0.1/approve"},
        {"http://evil.example\"@127.0.0.1/approve", "http://127.0.0.1/approve"},
        {"http://evil.example%@127.0.0.1/approve", "http://127.0.0.1/approve"},
        {"http://\xC3\xA9vil@127.0.0.1/approve", "http://127.0.0.1/approve"},
    };
    // The hub's next answer to a link's start names `url` as its approval page.
    const auto start_answer_naming = [&](const std::string& url) {
        answer("POST /api/v1/auth/device/start", 200,
               json{{"device_code", "d"}, {"user_code", "C"}, {"verification_url", url}, {"interval", 1},
                    {"expires_in", 5}}
                   .dump(),
               1);
    };
    for (const auto& [url, shown] : cases) {
        start_answer_naming(url);
        auto r = hub::hub_link_start();
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), shown + ": the hub's approval page is not an https address") << url;
        EXPECT_EQ(hub::hub_link_poll().error(), "no link in progress") << url;
    }
    // Within the syntax the address passes, as plain http to this computer or as https anywhere.
    for (const std::string url : {"http://user:p%40ss@127.0.0.1:9/approve", "https://evil.example/@127.0.0.1\\x",
                                  "https://hub.example:8443/link?next=a\\b#c d"}) {
        start_answer_naming(url);
        auto r = hub::hub_link_start();
        ASSERT_TRUE(r) << url << ": " << r.error();
        EXPECT_EQ(r->verification_url, url + "?code=C");
    }
    ASSERT_TRUE(hub::hub_unlink());
}

TEST_F(Hub, UnlinkAndPastedKeys) {
    const std::string key = link();
    ASSERT_FALSE(key.empty());
    ASSERT_TRUE(hub::hub_link_start());
    ASSERT_TRUE(hub::hub_unlink());
    EXPECT_EQ(read_hub_key(), std::nullopt);
    EXPECT_EQ(load_hub_author(), std::nullopt);
    EXPECT_EQ(hub::hub_link_poll().error(), "no link in progress");
    EXPECT_TRUE(hub::hub_unlink());  // nothing linked: still fine

    save_hub_author("u", "someone");
    ASSERT_TRUE(hub::hub_link_start());
    ASSERT_TRUE(hub::hub_set_key("  bdx_pasted \n"));
    EXPECT_EQ(read_hub_key(), "bdx_pasted");
    auto status = hub::hub_status();
    EXPECT_TRUE(status.has_key);
    EXPECT_EQ(status.username, std::nullopt);
    EXPECT_TRUE(hub::hub_link_poll()) << "a pasted key leaves the link in progress";

    save_hub_author("u", "someone");
    ASSERT_TRUE(hub::hub_set_key(" \t "));
    status = hub::hub_status();
    EXPECT_FALSE(status.has_key);
    EXPECT_EQ(status.username, std::nullopt);

    // A key file that cannot be deleted is reported, and the author stays.
    ASSERT_TRUE(hub::hub_set_key("bdx_again"));
    save_hub_author("u", "someone");
    std::filesystem::remove(config() / kHubKeyFile);
    std::filesystem::create_directories(config() / kHubKeyFile / "x");
    auto failed = hub::hub_unlink();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with((config() / kHubKeyFile).string() + ": ")) << failed.error();
    EXPECT_EQ(load_hub_author()->second, "someone");
}

TEST_F(Hub, AccountAndSigningKeyCalls) {
    const std::string key = link();
    auto me = hub::fetch_hub_account(key);
    ASSERT_TRUE(me) << me.error();
    EXPECT_EQ(me->username, "dev-modder");

    const std::string public_key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    auto registered = hub::register_signing_key(key, public_key, "desk");
    ASSERT_TRUE(registered) << registered.error();
    EXPECT_EQ(registered->size(), 64u);
    EXPECT_EQ(sent().back().body, R"({"label":"desk","public_key":")" + public_key + "\"}");
    EXPECT_EQ(hub::list_signing_keys(key, *registered).value(), true);
    EXPECT_EQ(hub::list_signing_keys(key, std::string(64, 'a')).value(), false);

    answer("GET /api/v1/account/signing-keys", 200, R"({"keys":[{"fingerprint":"AB"},{"fingerprint":"ab"}]})");
    EXPECT_EQ(hub::list_signing_keys(key, "ab").value(), true);
    answer("GET /api/v1/account/signing-keys", 200, R"({"keys":[]})");
    EXPECT_EQ(hub::list_signing_keys(key, "ab").value(), false);
    answer("GET /api/v1/account/signing-keys", 200, R"({"nokeys":[]})");
    EXPECT_FALSE(hub::list_signing_keys(key, "ab"));
    answer("GET /api/v1/account/signing-keys", 401, R"({"error":"invalid or missing key"})");
    EXPECT_EQ(hub::list_signing_keys(key, "ab").error(),
              "listing signing keys: 401 Unauthorized \u2014 invalid or missing key");
    EXPECT_EQ(hub::fetch_hub_account("bdx_wrong").error(),
              "checking your account: 401 Unauthorized \u2014 invalid or missing key");
}

TEST_F(Hub, DeviceLabel) {
    places.host_name = "workstation";
    install();
    EXPECT_EQ(hub::device_label(), "workstation");
    env["COMPUTERNAME"] = "";
    install();
    EXPECT_EQ(hub::device_label(), "");
    env["COMPUTERNAME"] = " DESK ";
    install();
    EXPECT_EQ(hub::device_label(), " DESK ");
    env.erase("COMPUTERNAME");
    places.host_name.reset();
    install();
    EXPECT_EQ(hub::device_label(), "this device");
}

class Publish : public Hub {
protected:
    void SetUp() override {
        Hub::SetUp();
        key = link();
        archive = tmp / "mod.brundax";
        testing::write_text(archive, std::string("PK\x03\x04", 4) + "content/ signature.json");
        dev.clear_requests();
    }
    std::vector<std::string> routes() const {
        std::vector<std::string> out;
        for (const auto& r : sent()) out.push_back(r.route);
        return out;
    }
    std::string key;
    std::filesystem::path archive;
    hub::ModSnapshot mod{"Faster Pistol", "faster-pistol", "0.1.0", ""};
};

TEST_F(Publish, CreatesThePageThenReleasesUploadsAndCompletes) {
    auto r = hub::publish_release(key, mod, archive, "  \n Quicker reload.\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->slug, "faster-pistol");
    EXPECT_EQ(r->version, "0.1.0");
    EXPECT_EQ(r->status, "published");
    EXPECT_EQ(r->url, dev.base() + "/mods/faster-pistol");
    ASSERT_FALSE(r->findings.empty());
    EXPECT_EQ(r->findings[0].code, "archive.size");

    EXPECT_EQ(routes(), (std::vector<std::string>{"GET /api/v1/mods/{slug}", "POST /api/v1/mods",
                                                  "POST /api/v1/mods/{slug}/releases",
                                                  "PUT /api/v1/releases/{id}/archive",
                                                  "POST /api/v1/releases/{id}/complete"}));
    const auto req = sent();
    EXPECT_EQ(req[0].authorization, "");
    EXPECT_EQ(req[1].body, R"({"name":"Faster Pistol","slug":"faster-pistol"})");
    EXPECT_EQ(req[2].body, R"({"changelog_md":"Quicker reload.","channel":"stable","version":"0.1.0"})");
    EXPECT_EQ(req[3].content_type, "application/zip");
    EXPECT_EQ(req[3].body, testing::read_text(archive));
    EXPECT_EQ(req[4].body_size, 0u);
    EXPECT_EQ(req[4].content_type, "");
    for (std::size_t i = 1; i < req.size(); ++i) EXPECT_EQ(req[i].authorization, "Bearer " + key);

    // The page exists now: no creation; the same version again is refused with the hint.
    dev.clear_requests();
    auto again = hub::publish_release(key, mod, archive, " \n ");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "creating the release (already published this version? bump it and retry): "
                             "409 Conflict \u2014 version 0.1.0 already exists");
    EXPECT_EQ(routes(), (std::vector<std::string>{"GET /api/v1/mods/{slug}", "POST /api/v1/mods/{slug}/releases"}));
    EXPECT_EQ(sent()[1].body, R"({"channel":"stable","version":"0.1.0"})");

    mod.version = "0.2.0";
    mod.summary = " keeps blanks ";
    r = hub::publish_release(key, mod, archive, "");
    ASSERT_TRUE(r) << r.error();
}

TEST_F(Publish, AnswersTheSequenceDoesNotReadCannotStallIt) {
    // The page creation and the upload answer at once, then hold their bodies
    // far beyond the time-out; their work on the hub is done.
    hub::set_timeouts({30s, 2000ms, 30s});
    CannedAnswer slow;
    slow.handle_first = true;
    slow.status = 201;
    slow.body = R"({"slug":"faster-pistol"})";
    slow.body_delay = 6s;
    slow.times = 1;
    dev.set_answer("POST /api/v1/mods", slow);
    slow.status = 200;
    slow.body = "{";
    dev.set_answer("PUT /api/v1/releases/{id}/archive", slow);
    auto r = hub::publish_release(key, mod, archive, "");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, "published");
    EXPECT_EQ(routes().size(), 5u);
    // A failure's body is still read for its message.
    dev.clear_answers();
    answer("PUT /api/v1/releases/{id}/archive", 413, R"({"error":"too big"})", 1);
    mod.version = "0.2.0";
    EXPECT_EQ(hub::publish_release(key, mod, archive, "").error(),
              "uploading the archive: 413 Content Too Large \u2014 too big");
}

TEST_F(Publish, TheArchiveLimitAtItsEdge) {
    const std::uint64_t sizes[] = {hub::kArchiveLimit, hub::kArchiveLimit + 1};
    for (std::uint64_t size : sizes) {
        dev.clear_requests();
        std::filesystem::resize_file(archive, size);
        mod.version = "1." + std::to_string(size);
        auto r = hub::publish_release(key, mod, archive, "");
        if (size == hub::kArchiveLimit) {
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(sent().size(), 5u);
            EXPECT_EQ(sent()[3].body_size, hub::kArchiveLimit);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "the archive is 52428801 bytes, over the hub's 50 MiB limit");
            EXPECT_TRUE(sent().empty());
        }
    }
}

TEST_F(Publish, SummaryGoesLastAndSlugsAreOnePathSegment) {
    mod.summary = "One line.";
    mod.slug = "a b%";
    ASSERT_TRUE(hub::publish_release(key, mod, archive, ""));
    const auto req = sent();
    EXPECT_EQ(req[0].path, "/api/v1/mods/a%20b%25");
    EXPECT_EQ(req[1].body, R"({"name":"Faster Pistol","slug":"a b%","summary":"One line."})");
    EXPECT_EQ(req[2].path, "/api/v1/mods/a%20b%25/releases");
}

TEST_F(Publish, FailuresOfEachStep) {
    struct Case {
        std::string route;
        int status;
        std::string body;
        std::string expected;
    };
    const std::string decode = "could not reach the hub: error decoding response body for url (" + dev.base();
    const Case cases[] = {
        {"GET /api/v1/mods/{slug}", 401, R"({"error":"no"})", "checking the mod page: 401 Unauthorized \u2014 no"},
        {"GET /api/v1/mods/{slug}", 500, "", "checking the mod page: 500 Internal Server Error"},
        {"POST /api/v1/mods", 422, R"({"error":"slug taken"})",
         "creating the mod page: 422 Unprocessable Content \u2014 slug taken"},
        {"POST /api/v1/mods/{slug}/releases", 200, R"({"id":5})", decode + "/api/v1/mods/faster-pistol/releases)"},
        {"PUT /api/v1/releases/{id}/archive", 413, R"({"error":"too big"})",
         "uploading the archive: 413 Content Too Large \u2014 too big"},
        {"POST /api/v1/releases/{id}/complete", 200, R"({"findings":[]})", decode + "/api/v1/releases/rel_1/complete)"},
        {"POST /api/v1/releases/{id}/complete", 500, "oops", "completing the release: 500 Internal Server Error \u2014 oops"},
    };
    int n = 0;
    for (const auto& c : cases) {
        mod.slug = "faster-pistol";
        mod.version = "1." + std::to_string(n++);
        dev.clear_answers();
        answer(c.route, c.status, c.body, 1);
        auto r = hub::publish_release(key, mod, archive, "");
        ASSERT_FALSE(r) << c.route;
        // The release ids count up across the cases; compare the text up to the id.
        std::string got = r.error();
        if (c.expected.find("rel_1") != std::string::npos) {
            const auto at = got.find("rel_");
            ASSERT_NE(at, std::string::npos) << got;
            got.replace(at, got.find('/', at) - at, "rel_1");
        }
        EXPECT_EQ(got, c.expected) << c.route;
    }
}

TEST_F(Publish, CompletionWithoutFindingsAndAMissingArchive) {
    answer("POST /api/v1/releases/{id}/complete", 200, R"({"status":"held"})", 1);
    auto r = hub::publish_release(key, mod, archive, "");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, "held");
    EXPECT_TRUE(r->findings.empty());

    mod.version = "0.2.0";
    auto missing = hub::publish_release(key, mod, tmp / "gone.brundax", "");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with((tmp / "gone.brundax").string() + ": ")) << missing.error();
    EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
}

TEST_F(Hub, ChangelogQueryTextsAndSortedResult) {
    const std::string address = dev.base() + "/api/changelog";
    struct Case {
        std::optional<std::string> product, since;
        bool has_query;
        std::string query;
    };
    const Case cases[] = {
        {"tag-editor", "0.8.0", true, "product=tag-editor&since=0.8.0"},
        {std::nullopt, "0.8.0", true, "since=0.8.0"},
        {std::nullopt, std::nullopt, true, ""},
        {"", "", true, "product=&since="},
        {"a b&\xC3\xA9*~", std::nullopt, true, "product=a+b%26%C3%A9*%7E"},
    };
    for (const auto& c : cases) {
        dev.clear_requests();
        auto r = hub::fetch_changelog_from(address, c.product, c.since);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(sent()[0].has_query, c.has_query);
        EXPECT_EQ(sent()[0].query, c.query);
        EXPECT_EQ(sent()[0].authorization, "");
    }
    auto list = hub::fetch_changelog_from(address, "tag-editor", "0.8.0");
    ASSERT_TRUE(list);
    EXPECT_EQ(json::parse(*list)["releases"].size(), 2u);

    const std::pair<std::string, std::string> answers[] = {
        {R"( {"b":1, "a":{"d":[3, {"z":0,"y":1}],"c":null}} )", R"({"a":{"c":null,"d":[3,{"y":1,"z":0}]},"b":1})"},
        {"null", "null"},
    };
    for (const auto& [body, expected] : answers) {
        answer("GET /api/changelog", 200, body, 1);
        auto r = hub::fetch_changelog_from(address, std::nullopt, std::nullopt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, expected);
    }
    answer("GET /api/changelog", 404, "", 1);
    EXPECT_EQ(hub::fetch_changelog_from(address, {}, {}).error(), "Changelog request returned 404 Not Found");
    answer("GET /api/changelog", 200, "<html>", 1);
    EXPECT_EQ(hub::fetch_changelog_from(address, {}, {}).error(),
              "Cannot read the changelog: error decoding response body for url (" + address + "?)");
    EXPECT_TRUE(hub::fetch_changelog_from("http://127.0.0.1:1/api/changelog", {}, {})
                    .error()
                    .starts_with("Cannot reach the changelog: error sending request for url (http://127.0.0.1:1/api/changelog?)"));
    EXPECT_EQ(hub::fetch_changelog_from("http://exa mple/", {}, {}).error(), "Bad hostname");
    // BRUNDAX_HUB never moves the changelog.
    EXPECT_FALSE(hub::changelog_address().starts_with(dev.base()));
    EXPECT_TRUE(hub::changelog_address().starts_with("https://"));
}

}  // namespace
}  // namespace brundax::app
