// End-to-end test of the desktop program: WebKitWebDriver starts the real
// brundax-tag-editor with --automation (under Xvfb, see the ctest entry), and
// scripts run in its page call commands through the real command bridge.
//
// Environment: BRUNDAX_TAG_EDITOR (the program), BRUNDAX_WEBDRIVER (WebKitWebDriver).

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

using nlohmann::json;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// One WebDriver call; the body of the answer, or null when the server is unreachable.
std::optional<json> http(const std::string& method, const std::string& url, const json* body = nullptr) {
    CURL* curl = curl_easy_init();
    std::string answer, payload = body ? body->dump() : "";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return std::nullopt;
    json parsed = json::parse(answer, nullptr, false);
    if (parsed.is_discarded()) return json{{"raw", answer}};
    return parsed;
}

// The X window whose title is `name`, searched from `root` down; 0 when none.
Window window_named(Display* d, Window root, const std::string& name) {
    char* title = nullptr;
    if (XFetchName(d, root, &title) && title) {
        bool match = name == title;
        XFree(title);
        if (match) return root;
    }
    Window parent = 0, ignored = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, root, &ignored, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = window_named(d, children[i], name);
    if (children) XFree(children);
    return found;
}

// Types into the dialog titled `title` as a user would, through the X server's
// test extension: Ctrl+L, the text (lower-case letters, digits and "/"), Enter.
// Presses Escape when the dialog is still there afterwards, so a dialog that
// does not take the typed path ends with a cancel rather than hanging.
void type_into_dialog(const std::string& title, const std::string& text) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    Window w = 0;
    for (int i = 0; i < 100 && !w; ++i) {
        w = window_named(d, DefaultRootWindow(d), title);
        if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    auto key = [&](KeySym sym, bool ctrl = false) {
        KeyCode control = XKeysymToKeycode(d, XK_Control_L), code = XKeysymToKeycode(d, sym);
        if (ctrl) XTestFakeKeyEvent(d, control, True, CurrentTime);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        if (ctrl) XTestFakeKeyEvent(d, control, False, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    };
    if (w) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // let the folder's listing settle
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        key(XK_l, true);
        for (char c : text) key(c == '/' ? XK_slash : static_cast<KeySym>(c));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        key(XK_Return);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        if (window_named(d, DefaultRootWindow(d), title)) {
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
            key(XK_Escape);
        }
    }
    XCloseDisplay(d);
}

class Program : public ::testing::Test {
protected:
    static inline pid_t driver = 0;
    static inline std::string base, session;
    // The program's home folder, made for the test.
    static inline std::filesystem::path home;

    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // A home folder of the test's own, and a working directory that is not it.
        std::string made = (std::filesystem::temp_directory_path() / "brundax-shell-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(made.data()), nullptr);
        home = made;
        std::filesystem::create_directories(home / "games" / "hce" / "paks");
        std::filesystem::create_directories(home / "work");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        std::filesystem::current_path(home / "work");
        std::string program = env("BRUNDAX_TAG_EDITOR"), webdriver = env("BRUNDAX_WEBDRIVER");
        ASSERT_FALSE(program.empty()) << "BRUNDAX_TAG_EDITOR is not set";
        ASSERT_FALSE(webdriver.empty()) << "BRUNDAX_WEBDRIVER is not set";

        int port = free_port();
        base = "http://127.0.0.1:" + std::to_string(port);
        std::string port_arg = "--port=" + std::to_string(port);
        char* argv[] = {webdriver.data(), port_arg.data(), nullptr};
        ASSERT_EQ(posix_spawn(&driver, webdriver.c_str(), nullptr, nullptr, argv, environ), 0);

        bool up = false;
        for (int i = 0; i < 300 && !up; ++i) {
            if (auto s = http("GET", base + "/status"); s && s->contains("value")) up = true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(up) << "WebKitWebDriver did not start";

        json options = {{"binary", program}, {"args", json::array({"--automation"})}};
        json match = json::object();
        match["webkitgtk:browserOptions"] = options;
        match["timeouts"] = {{"script", 60000}, {"pageLoad", 5000}};
        json caps = json::object();
        caps["capabilities"]["alwaysMatch"] = match;
        auto created = http("POST", base + "/session", &caps);
        ASSERT_TRUE(created.has_value());
        ASSERT_TRUE((*created)["value"].contains("sessionId")) << created->dump();
        session = base + "/session/" + (*created)["value"]["sessionId"].get<std::string>();

        // Wait for the entry document with the bridge in place.
        json last;
        for (int i = 0; i < 300; ++i) {
            last = script("return [document.readyState, location.href, typeof window.__BRUNDAX__];");
            if (last == json::array({"complete", "brundax://app/index.html", "object"})) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "the page did not load: " << last.dump();
    }

    static void TearDownTestSuite() {
        if (!session.empty()) http("DELETE", session);
        if (driver > 0) {
            kill(driver, SIGTERM);
            int status = 0;
            waitpid(driver, &status, 0);
        }
        curl_global_cleanup();
        std::error_code ec;
        if (!home.empty()) std::filesystem::remove_all(home, ec);
    }

    static json script(const std::string& body, bool async = false) {
        json request = {{"script", body}, {"args", json::array()}};
        auto r = http("POST", session + (async ? "/execute/async" : "/execute/sync"), &request);
        if (!r) return json("<no answer>");
        return (*r)["value"];
    }

    // Calls window.__BRUNDAX__.invoke in the page and reports how the promise settled.
    static json invoke(const std::string& cmd, const json& args) {
        std::string js = "const done = arguments[arguments.length - 1];"
                         "window.__BRUNDAX__.invoke(" + json(cmd).dump() + ", " + args.dump() + ")"
                         ".then(v => done({ok: v}), e => done({error: e, type: typeof e}));";
        return script(js, true);
    }
};

TEST_F(Program, WindowShowsTheEmbeddedPage) {
    auto title = http("GET", session + "/title");
    ASSERT_TRUE(title.has_value());
    EXPECT_EQ((*title)["value"], "BRUNDAX Tag Editor");
    auto rect = http("GET", session + "/window/rect");
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ((*rect)["value"]["width"], 1440) << rect->dump();
    EXPECT_EQ((*rect)["value"]["height"], 900) << rect->dump();
    // Every style sheet of the document arrived with its rules (served with its media type).
    json sheets = script(
        "return [...document.querySelectorAll('link[rel=stylesheet]')]"
        ".map(l => [l.getAttribute('href'), !!l.sheet && l.sheet.cssRules.length > 0]);");
    ASSERT_TRUE(sheets.is_array()) << sheets.dump();
    for (const json& s : sheets) EXPECT_TRUE(s[1].get<bool>()) << s[0];
}

// The window opens at its 1440 x 900 where the screen has room, and no larger
// than the screen's work area where it has not (the whole screen here: Xvfb
// runs no panels). ctest runs this on a 1920 x 1080 and a 1024 x 640 screen.
TEST_F(Program, WindowOpensNoLargerThanTheScreen) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const int screen_width = DisplayWidth(d, DefaultScreen(d));
    const int screen_height = DisplayHeight(d, DefaultScreen(d));
    XCloseDisplay(d);
    auto rect = http("GET", session + "/window/rect");
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ((*rect)["value"]["width"], std::min(1440, screen_width)) << rect->dump();
    EXPECT_EQ((*rect)["value"]["height"], std::min(900, screen_height)) << rect->dump();
}

TEST_F(Program, ShellServicesAnswerOverTheBridge) {
    EXPECT_EQ(invoke("shell:app_version", json::object()), json({{"ok", "0.9.0"}}));
    EXPECT_EQ(invoke("shell:execute", json::object()),
              json({{"error", "Command shell:execute not allowed by ACL"}, {"type", "string"}}));
    EXPECT_EQ(invoke("shell:open_url", json::object()),
              json({{"error", "invalid args `url` for command `shell:open_url`: command shell:open_url missing required key url"},
                    {"type", "string"}}));
    EXPECT_EQ(invoke("shell:open_url", {{"url", 5}}),
              json({{"error", "invalid args `url` for command `shell:open_url`: invalid type: integer `5`, expected a string"},
                    {"type", "string"}}));
    // Dialog options are checked before any dialog opens.
    EXPECT_EQ(invoke("shell:open_dialog", {{"directory", "yes"}}),
              json({{"error", "invalid args `directory` for command `shell:open_dialog`: invalid type: string \"yes\", "
                              "expected a boolean"},
                    {"type", "string"}}));
    EXPECT_EQ(invoke("shell:save_dialog", {{"filters", {{{"name", "PNG"}}}}}),
              json({{"error", "invalid args `filters` for command `shell:save_dialog`: invalid type: map, "
                              "expected a filter {name, extensions}"},
                    {"type", "string"}}));
    EXPECT_EQ(invoke("shell:open_url", {{"url", "file:///etc/passwd"}}),
              json({{"error", "not allowed to open url file:///etc/passwd"}, {"type", "string"}}));
}

TEST_F(Program, CommandsReachTheDispatcher) {
    EXPECT_EQ(invoke("no_such_command", {{"index", 1}}),
              json({{"error", "Command no_such_command not found"}, {"type", "string"}}));
    EXPECT_EQ(invoke("Detect_Install", json::object()),
              json({{"error", "Command Detect_Install not found"}, {"type", "string"}}));
}

TEST_F(Program, InvokeTextAnswersTheReplyUnparsed) {
    // The reply's text, a value's and an error's alike, for the page to parse in slices.
    auto text = [](const std::string& cmd) {
        return script("const done = arguments[arguments.length - 1];"
                      "window.__BRUNDAX__.invokeText(" + json(cmd).dump() + ", {})"
                      ".then(v => done({type: typeof v, answer: JSON.parse(v)}), e => done({rejected: e}));",
                      true);
    };
    EXPECT_EQ(text("shell:app_version"), json({{"type", "string"}, {"answer", {{"ok", "0.9.0"}}}}));
    EXPECT_EQ(text("no_such_command"),
              json({{"type", "string"}, {"answer", {{"error", "Command no_such_command not found"}}}}));
}

TEST_F(Program, ArgumentsThatCannotTravelRejectWithText) {
    json r = script(
        "const done = arguments[arguments.length - 1];"
        "window.__BRUNDAX__.invoke('read_tag', {index: 1n}).then(v => done({ok: v}), e => done({type: typeof e}));",
        true);
    EXPECT_EQ(r, json({{"type", "string"}}));
    // The bridge object cannot be replaced by the page.
    EXPECT_EQ(script("try { window.__BRUNDAX__ = null; } catch (e) {} return typeof window.__BRUNDAX__;"), "object");
}

TEST_F(Program, LinkClicksThatWouldOpenAWindowGoToTheOpener) {
    // Reports whether the shell's link rule took each click; the observer, added
    // after the rule, then stops the click so the page stays where it is.
    json r = script(R"js(
        const taken = [];
        const observe = (e) => { taken.push(e.defaultPrevented); e.preventDefault(); };
        window.addEventListener('click', observe);
        const click = (href, target, init) => {
          const a = document.createElement('a');
          a.href = href;
          if (target) a.target = target;
          a.appendChild(document.createElement('span'));
          document.body.appendChild(a);
          a.firstChild.dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, cancelable: true, button: 0}, init)));
          a.remove();
        };
        click('tel:+15550100', '_blank', {});
        click('tel:+15550100', null, {ctrlKey: true});
        click('tel:+15550100', null, {shiftKey: true});
        click('tel:+15550100', null, {});                      // ordinary link: the page's
        click('tel:+15550100', '_blank', {altKey: true});      // Alt held: the page's
        click('tel:+15550100', '_blank', {metaKey: true});     // Meta held: the page's
        click('tel:+15550100', '_blank', {button: 1});         // not the primary button
        click('ftp://example.invalid/', '_blank', {});         // scheme the opener refuses
        click('#section', null, {ctrlKey: true});              // in-page address
        window.removeEventListener('click', observe);
        return taken;)js");
    EXPECT_EQ(r, json::array({true, true, true, false, false, false, false, false, false}));
}

TEST_F(Program, DocumentsCarryTheContentSecurityPolicy) {
    // An inline script is refused by the policy; the page's own module script ran.
    json r = script(
        "const s = document.createElement('script');"
        "s.textContent = 'window.__inlineRan = true;';"
        "document.head.appendChild(s);"
        "return [window.__inlineRan === true, typeof window.__BRUNDAX__.invoke];");
    EXPECT_EQ(r, json::array({false, "function"}));
}

TEST_F(Program, NavigationAwayFromTheAppIsStopped) {
    // The view refuses the load (the driver gives up waiting for it) and stays.
    json away = {{"url", "https://example.invalid/"}};
    http("POST", session + "/url", &away);
    EXPECT_EQ(script("return location.href;"), "brundax://app/index.html");
    script("location.href = 'file:///etc/passwd';");
    EXPECT_EQ(invoke("shell:app_version", json::object()), json({{"ok", "0.9.0"}}));
    EXPECT_EQ(script("return location.href;"), "brundax://app/index.html");

    // Any path of the app is served, unknown ones with the entry document.
    json other = {{"url", "brundax://app/no/such/route"}};
    http("POST", session + "/url", &other);
    EXPECT_EQ(script("return [location.href, document.title, typeof window.__BRUNDAX__];"),
              json::array({"brundax://app/no/such/route", "BRUNDAX Tag Editor", "object"}));
}

TEST_F(Program, FolderDialogsStartAtHomeThenWhereTheLastChoiceWasAndTakeATypedPath) {
    // Nothing chosen yet: the chooser shows the home folder (not the working
    // directory, not "Recent"), so a path typed relative to it and Enter choose it.
    // GTK's completion adds "/" to a typed folder, which on its own would answer
    // the first folder inside ("paks").
    const std::string title = "Choose the test folder";
    std::thread first(type_into_dialog, title, "games/hce");
    json r = invoke("shell:open_dialog", {{"directory", true}, {"title", title}});
    first.join();
    EXPECT_EQ(r, json({{"ok", (home / "games" / "hce").string()}}));

    // The next chooser of the same kind starts in the folder that held the choice.
    std::thread second(type_into_dialog, title, "hce");
    r = invoke("shell:open_dialog", {{"directory", true}, {"title", title}});
    second.join();
    EXPECT_EQ(r, json({{"ok", (home / "games" / "hce").string()}}));
}

}  // namespace
