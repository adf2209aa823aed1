#pragma once
// The desktop program: one GTK window whose WebKitGTK view shows the embedded
// page, with the command bridge between the page and the dispatcher.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <span>
#include <string>

#include "brundax/app/dispatcher.hpp"
#include "brundax/platform/dialog_folders.hpp"
#include "brundax/platform/page_assets.hpp"

// Defined by the source that the build generates from the page.
const brundax::platform::AssetSet& brundax_page_assets();

namespace brundax::shell {

struct WindowConfig {
    std::string label;  // "main"
    std::string page;   // "index.html" of the embedded assets
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
};

// The size the window opens at and its smallest size, in logical pixels.
struct WindowSize {
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
};
// The configured sizes, each no larger than the screen's work area (the part
// that panels and docks leave free) when that is known (a positive size): a
// window larger than the screen would open with its edges off it.
WindowSize fit_window(const WindowConfig& window, int work_width, int work_height);

// Everything the shell needs to make the window, built once at start-up.
struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    WindowConfig window;
    const platform::AssetSet* assets = nullptr;
};

// The services of the shell that the page may use over the bridge.
struct Shell {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    app::Dispatcher* dispatcher = nullptr;
    const AppContext* context = nullptr;
    // The folder each kind of file dialog was last used in, for this run.
    platform::DialogFolders dialog_folders;
};

// Serves the page's files over the app scheme on this web context.
void register_app_scheme(WebKitWebContext* context, const platform::AssetSet& assets);

// The bridge script (window.__BRUNDAX__.invoke) and the link-click rule, put
// into the page's top frame, and the handler that answers its messages.
void install_bridge(WebKitUserContentManager* manager, Shell& shell);

// Keeps the main frame (and every sub-frame) on the app's scheme; addresses of
// links the user follows elsewhere go to the system's URL opener.
void guard_navigation(WebKitWebView* view, Shell& shell);

// Opens an http, https, mailto or tel address with the system's default handler.
bool open_url(Shell& shell, const std::string& url, std::string& error);

// The window's icon in several sizes, PNG files embedded at build time from shell/icons.
struct IconPng {
    const unsigned char* data;
    std::size_t size;
};
std::span<const IconPng> window_icons();

// Runs the program; returns the process's exit status.
int run(int argc, char** argv);

}  // namespace brundax::shell
