// Start-up of the desktop program, in this order: the toolkit, the dialog and
// URL opener services, the shared states, the command dispatcher, the
// application context (built on its own thread with an 8 MiB stack), then the
// window and the event loop.
//
// Automation (WebDriver) is allowed only when asked for with --automation or
// BRUNDAX_AUTOMATION=1; the end-to-end tests use it.

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brundax/app/command_table.hpp"
#include "brundax/app/live.hpp"
#include "brundax/app/state.hpp"
#include "shell.hpp"

#ifndef BRUNDAX_VERSION
#define BRUNDAX_VERSION "0.0.0"
#endif

namespace brundax::shell {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kFaultStatus = 101;

// The work area of the monitor the window opens on: the primary one, else the
// first; 0 by 0 when the display names none.
std::pair<int, int> work_area() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {0, 0};
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {0, 0};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.width, area.height};
}

[[noreturn]] void fault(const std::string& message) {
    std::fprintf(stderr, "brundax-tag-editor: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(kFaultStatus);
}

AppContext build_context() {
    AppContext c;
    c.product_name = "BRUNDAX Tag Editor";
    c.version = BRUNDAX_VERSION;
    c.identifier = "net.brundax.tag-editor";
    c.description = "A tag browser for Halo Campaign Evolved";
    c.window = WindowConfig{"main", "index.html", c.product_name, 1440, 900, 1024, 640};
    c.assets = &brundax_page_assets();
    const platform::EmbeddedAsset* entry = platform::resolve_asset(*c.assets, c.window.page);
    if (!entry || entry->key != "/" + c.window.page)
        throw std::runtime_error("the page assets hold no " + c.window.page);
    return c;
}

struct ContextJob {
    std::optional<AppContext> context;
    std::string error;
};

void* context_thread(void* p) {
    auto* job = static_cast<ContextJob*>(p);
    try {
        job->context = build_context();
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown failure";
    }
    return nullptr;
}

// Builds the context on a dedicated, named thread with an 8 MiB stack and waits for it.
AppContext context_on_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fault(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "brundax-tag-editor: the generated application context failed during its creation: %s\n",
                     job.error.c_str());
        std::fflush(stderr);
        std::_Exit(kFaultStatus);
    }
    return std::move(*job.context);
}

bool automation_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") return true;
    const char* env = std::getenv("BRUNDAX_AUTOMATION");
    return env && std::string_view(env) == "1";
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "brundax-tag-editor");
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(shell.context->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), &shell);
}

// Gives the window its icon in every embedded size; the window manager picks
// the one it needs. An icon that does not load is left out.
void set_window_icon(GtkWindow* window) {
    GList* icons = nullptr;
    for (const IconPng& png : window_icons()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) continue;
        const bool ok = gdk_pixbuf_loader_write(loader, png.data, png.size, nullptr) &&
                        gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
        g_object_unref(loader);
    }
    if (icons) {
        gtk_window_set_icon_list(window, icons);
        gtk_window_set_default_icon_list(icons);
    }
    g_list_free_full(icons, g_object_unref);
}

}  // namespace

WindowSize fit_window(const WindowConfig& window, int work_width, int work_height) {
    const auto fit = [](int wanted, int room) { return room > 0 && wanted > room ? room : wanted; };
    return WindowSize{fit(window.width, work_width), fit(window.height, work_height), fit(window.min_width, work_width),
                      fit(window.min_height, work_height)};
}

int run(int argc, char** argv) {
    bool automation = automation_requested(argc, argv);

    // 1. The toolkit.
    g_set_prgname("brundax-tag-editor");
    if (!gtk_init_check(&argc, &argv)) fault("error while running the application: cannot open the display");

    // 2-3. The dialog and URL opener services answer over the bridge (bridge.cpp);
    // the link-click rule is part of the script the bridge puts into the page.

    // 4-5. The shared states, for the life of the process.
    auto* state = new app::AppState();
    app::live::Live live = app::live::create_live_state();

    // 6. The command dispatcher. It outlives the event loop: asynchronous tasks
    // may still hold it while the process ends.
    auto* dispatcher = new app::Dispatcher(app::command_table(), *state, live);

    // 7. The application context.
    static AppContext context = context_on_thread();

    // 8. The window and the event loop.
    static Shell shell;
    shell.dispatcher = dispatcher;
    shell.context = &context;
    g_set_application_name(context.product_name.c_str());

    WebKitWebContext* web = webkit_web_context_get_default();
    register_app_scheme(web, *context.assets);
    if (automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    install_bridge(content, shell);
    shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                              "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    if (!shell.view) fault("error while running the application: the web view cannot be created");
    guard_navigation(shell.view, shell);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    shell.window = GTK_WINDOW(window);
    gtk_widget_set_name(window, context.window.label.c_str());
    gtk_window_set_role(shell.window, context.window.label.c_str());
    gtk_window_set_title(shell.window, context.window.title.c_str());
    set_window_icon(shell.window);
    const auto [work_width, work_height] = work_area();
    const WindowSize size = fit_window(context.window, work_width, work_height);
    gtk_window_set_default_size(shell.window, size.width, size.height);
    GdkGeometry hints{};
    hints.min_width = size.min_width;
    hints.min_height = size.min_height;
    gtk_window_set_geometry_hints(shell.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect_swapped(shell.view, "close", G_CALLBACK(gtk_widget_destroy), window);

    std::string entry = std::string(platform::kAppOrigin) + "/" + context.window.page;
    webkit_web_view_load_uri(shell.view, entry.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

}  // namespace brundax::shell
