// The command bridge between the page and the native side.
//
// The page calls window.__BRUNDAX__.invoke(cmd, args), which posts
// JSON.stringify({cmd, args}) to the script message handler "brundax" and awaits
// its reply: a JSON text {"ok": VALUE} or {"error": TEXT}. The promise resolves
// with VALUE or rejects with TEXT as a plain string. invokeText(cmd, args) posts
// the same message and resolves with the reply's text unparsed, so that the page
// can parse a large answer without holding its main thread. Names beginning with
// "shell:" address the shell's own services; every other name goes to the
// command dispatcher. Only the app's own page (brundax://app/...) is answered.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "brundax/app/command_runner.hpp"
#include "brundax/platform/dialog_folders.hpp"
#include "brundax/platform/places.hpp"
#include "shell.hpp"

namespace brundax::shell {

using nlohmann::json;

namespace {

// The script below looks the handler up as window.webkit.messageHandlers.brundax, and
// install_bridge uses this name for both the signal detail and the registration. All three must
// agree: without a handler of that name the script returns early and window.__BRUNDAX__ is never
// defined.
constexpr const char* kHandlerName = "brundax";

// Put into the top frame of every page before its own scripts run.
constexpr const char* kBridgeScript = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.brundax;
  if (!handler || window.__BRUNDAX__) return;
  const post = handler.postMessage.bind(handler);
  const text = (e) => (e && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);

  // The reply's text, {"ok": VALUE} or {"error": TEXT}, unparsed.
  const invokeText = (cmd, args) => {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post(message).then((reply) => String(reply), (e) => { throw text(e); });
  };
  const invoke = (cmd, args) => invokeText(cmd, args).then((reply) => {
    let answer;
    try { answer = JSON.parse(reply); } catch (e) { throw 'the answer to ' + String(cmd) + ' is not JSON: ' + text(e); }
    if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw String(answer.error);
    return answer.ok;
  });
  Object.defineProperty(window, '__BRUNDAX__', {
    value: Object.freeze({ invoke, invokeText }), writable: false, configurable: false, enumerable: false,
  });

  // Links that would open a new window (target "_blank", or Ctrl or Shift held)
  // with a web, mail or phone address go to the system's default handler.
  const external = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target instanceof Element ? event.target : null;
    const link = start && start.closest('a[href], area[href]');
    if (!link) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (e) { return; }
    if (!external.includes(url.protocol)) return;
    event.preventDefault();
    invoke('shell:open_url', { url: url.href }).catch(() => {});
  });
})();)js";

// ------------------------------------------------------------- replies

// One message's reply; kept until its answer arrives (possibly from a task).
struct PendingReply {
    // Holds a reference taken in on_message. The deleter given to the shared_ptr there releases
    // it, so plain deletion of this struct would leak both members.
    WebKitScriptMessageReply* reply;
    // The page's script context, kept alive because the answer string has to be created in it,
    // possibly long after on_message has returned.
    JSCContext* js;
};

// Sends the text as a JavaScript string, not as a parsed value. The page's invoke parses it and
// invokeText passes it on untouched, so both share this one path.
void deliver(std::shared_ptr<PendingReply> pending, std::string text) {
    JSCValue* value = jsc_value_new_string(pending->js, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
}

// A responder that hands its answer to the main thread, where the reply is sent.
app::Responder main_thread_responder(std::shared_ptr<PendingReply> pending) {
    // The lambda shares ownership of the pending reply, so the reply and its context outlive
    // on_message for as long as a command or an open dialog still holds the responder.
    return app::Responder([pending](app::Answer a) {
        struct Job {
            std::shared_ptr<PendingReply> pending;
            std::string text;
        };
        // The answer is turned into text on the thread that answers, which leaves only the sending
        // to the main thread. The job has its own share of the pending reply, so it does not
        // depend on the responder still existing when it runs.
        auto* job = new Job{pending, app::answer_line(std::nullopt, std::move(a))};
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                auto* j = static_cast<Job*>(p);
                deliver(j->pending, std::move(j->text));
                // Makes the job run once. GLib then calls the destroy function passed after the
                // job, which deletes it and drops its share of the reply.
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer p) { delete static_cast<Job*>(p); });
    });
}

// ------------------------------------------------------------- arguments of shell services

std::string invalid(std::string_view key, std::string_view cmd, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(reason);
}

// Reads an optional member of the expected JSON type; null counts as absent.
template <class T>
bool optional_member(const json& args, const char* key, std::string_view cmd, std::optional<T>& out,
                     std::string& error) {
    // Arguments that are not an object count as having no members, so each option keeps its
    // default instead of causing an error.
    if (!args.is_object()) return true;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return true;
    const char* expected = nullptr;
    // T picks the accepted JSON type: bool takes a boolean, and the other branch is written for
    // std::string alone. On a mismatch `out` stays empty and `expected` is set. For example
    // {"directory": "yes"} read as bool gives "invalid type: string "yes", expected a boolean"
    // after the prefix from invalid().
    if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) out = it->get<bool>(); else expected = "a boolean";
    } else {
        if (it->is_string()) out = it->get<std::string>(); else expected = "a string";
    }
    if (expected) error = invalid(key, cmd, app::invalid_type_reason(*it, expected));
    return !expected;
}

// Returns true when there is nothing to add (no filters, or null) and false with `error` filled at
// the first malformed entry. Filters added before that entry stay on the chooser, so the caller
// has to destroy the dialog on failure.
bool add_filters(GtkFileChooser* chooser, const json& args, std::string_view cmd, std::string& error) {
    if (!args.is_object() || !args.contains("filters") || args["filters"].is_null()) return true;
    const json& filters = args["filters"];
    if (!filters.is_array()) {
        error = invalid("filters", cmd, app::invalid_type_reason(filters, "a list of filters"));
        return false;
    }
    for (const json& f : filters) {
        // Only "extensions" is required. {"name": "PNG"} is refused here, while an entry whose
        // name is absent or not a string is accepted and gets an empty name.
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) {
            error = invalid("filters", cmd, app::invalid_type_reason(f, "a filter {name, extensions}"));
            return false;
        }
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string name = f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "";
        gtk_file_filter_set_name(filter, name.c_str());
        for (const json& ext : f["extensions"]) {
            if (!ext.is_string()) continue;
            std::string e = ext.get<std::string>();
            // Handled apart because the general rule below would turn it into "*.*", which leaves
            // out files with no dot in their name.
            if (e == "*") {
                gtk_file_filter_add_pattern(filter, "*");
                continue;
            }
            // Case-insensitive, as a file picker user expects: "dll" matches "x.DLL".
            // A "*" in an extension stands for any run of characters, so "so.*"
            // matches versioned shared objects such as "x.so.9".
            std::string pattern = "*.";
            // Builds a glob one byte at a time: "dll" becomes "*.[dD][lL][lL]" and "so.*" becomes
            // "*.[sS][oO].*". Bytes outside ASCII are not letters to g_ascii_isalpha, so they are
            // copied as they are and UTF-8 sequences stay whole.
            for (unsigned char c : e) {
                if (g_ascii_isalpha(c)) {
                    pattern += '[';
                    pattern += static_cast<char>(g_ascii_tolower(c));
                    pattern += static_cast<char>(g_ascii_toupper(c));
                    pattern += ']';
                } else if (c == '*') {
                    pattern += '*';
                } else if (c == '[' || c == ']' || c == '?') {
                    // Brackets and "?" have a meaning of their own in a glob, so each is replaced
                    // by "?", which matches any one character. "a[1]" gives "*.[aA]?1?", which
                    // still matches the literal name, though others too.
                    pattern += '?';
                } else {
                    pattern += static_cast<char>(c);
                }
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    return true;
}

// ------------------------------------------------------------- dialogs

// A dialog starts in the folder last used for its kind of file (else the home
// folder, never the program's working directory), so GTK's chooser never opens
// on its "Recent" list, where a typed path and Enter do nothing.

struct DialogRun {
    // Not owned; the shell must outlive every open dialog, since the response handler writes the
    // chosen folder back into it.
    Shell* shell;
    GtkWidget* dialog;
    // The same key that picked the starting folder, so the choice is remembered where the next
    // dialog of this kind looks for it.
    std::string kind;
    bool folder;
    bool multiple;
    // Kept until the dialog ends, so the page's promise stays pending while the user is choosing.
    app::Responder respond;
    std::optional<std::string> typed;  // the folder a typed path named, when Enter chose it
};

// The text of the chooser's location entry when it holds the keyboard focus.
std::optional<std::string> typed_location(GtkWidget* dialog) {
    // A search entry is also a GtkEntry, so it has to be ruled out by name: what is typed there is
    // a search and not a path. An empty location entry yields an empty string, whereas nullopt
    // means that the focus is elsewhere.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (!focus || !GTK_IS_ENTRY(focus) || GTK_IS_SEARCH_ENTRY(focus) || !gtk_widget_is_ancestor(focus, dialog))
        return std::nullopt;
    return std::string(gtk_entry_get_text(GTK_ENTRY(focus)));
}

std::optional<std::filesystem::path> home_folder() { return platform::system_places().home; }

// Enter in a folder chooser's location entry chooses the folder the typed path
// names, taken against the folder shown. Left to GTK, its completion's "/" would
// open that folder and answer the first folder inside it.
gboolean on_dialog_key(GtkWidget* dialog, GdkEventKey* event, gpointer data) {
    // Returning FALSE lets GTK handle the key as usual, which happens for file choosers, for other
    // keys, and when no folder comes of the typed text. TRUE is returned only after this handler
    // has ended the dialog itself.
    auto* run = static_cast<DialogRun*>(data);
    if (!run->folder || (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter &&
                         event->keyval != GDK_KEY_ISO_Enter))
        return FALSE;
    auto text = typed_location(dialog);
    if (!text) return FALSE;
    // GTK may have no current folder and return null, which is passed on as an empty string. With
    // the home folder shown, "games/hce" resolves to games/hce inside it.
    gchar* shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    auto folder = platform::typed_folder(*text, shown ? shown : "", home_folder(), platform::is_existing_folder);
    g_free(shown);
    if (!folder) return FALSE;
    // Must be set before the response is sent. gtk_dialog_response emits its signal at once, so
    // on_dialog_response reads this field and deletes `run` inside that call; `run` must not be
    // touched after it.
    run->typed = folder->string();
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);  // ends the run
    return TRUE;
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    // Takes over the DialogRun allocated in file_dialog and frees it on return. This is the one
    // place where it is released, so each dialog must be answered exactly once.
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Stays null on cancel, or when GTK has no file name to give, so the page's promise resolves
    // with null rather than rejecting. Otherwise the answer is a path, or a list of paths for a
    // multiple choice, even when just one was picked.
    json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (run->multiple) {
            result = json::array();
            // The caller owns both the list and its strings: each name is freed once the JSON has
            // its copy, then the list nodes. Only the first name is remembered as the folder for
            // the next dialog.
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            for (GSList* n = names; n; n = n->next) {
                result.push_back(static_cast<const char*>(n->data));
                g_free(n->data);
            }
            g_slist_free(names);
            if (!result.empty()) run->shell->dialog_folders.chose(run->kind, result.front().get<std::string>());
        } else {
            // The typed folder goes before GTK's own answer, which could be the first folder
            // inside it.
            std::optional<std::string> chosen = run->typed;
            if (!chosen) {
                if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
                    chosen = name;
                    g_free(name);
                }
            }
            if (chosen) {
                run->shell->dialog_folders.chose(run->kind, *chosen);
                result = *chosen;
            }
        }
    }
    // Disconnected before the dialog is destroyed, so that no handler can be called with `run`
    // once it has been freed.
    g_signal_handlers_disconnect_by_data(dialog, run.get());
    gtk_widget_destroy(run->dialog);
    // File names on Linux may hold any bytes, and dump() throws on invalid UTF-8 by default. The
    // replace handler puts U+FFFD in place of such bytes, so no exception leaves this C callback
    // and the page still gets an answer.
    run->respond.ok(result.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Flattens the extensions of all filters in order: [png] and [jpg, jpeg] give png, jpg, jpeg. The
// list only helps to form the dialog's kind; the chooser's own filters come from add_filters.
std::vector<std::string> filter_extensions(const json& args) {
    std::vector<std::string> out;
    if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return out;
    for (const json& f : args["filters"])
        if (f.is_object() && f.contains("extensions") && f["extensions"].is_array())
            for (const json& e : f["extensions"])
                if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

// Returns as soon as the dialog is shown. Option errors are answered here, and the user's choice
// later by on_dialog_response.
void file_dialog(Shell& shell, bool save, const json& args, std::string_view cmd, app::Responder respond) {
    std::string error;
    std::optional<bool> directory, multiple;
    std::optional<std::string> title, default_path;
    // Reading stops at the first option of a wrong type, and its error is the one reported. A save
    // dialog reads only defaultPath besides the title, an open dialog only directory and multiple,
    // so options of the other sort are ignored without a type check.
    bool ok = optional_member(args, "title", cmd, title, error) &&
              (save ? optional_member(args, "defaultPath", cmd, default_path, error)
                    : optional_member(args, "directory", cmd, directory, error) &&
                          optional_member(args, "multiple", cmd, multiple, error));
    if (!ok) {
        respond.fail(error);
        return;
    }
    const bool folder = !save && directory.value_or(false);
    GtkFileChooserAction action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string heading = title.value_or(save ? "Save" : folder ? "Choose a folder" : "Open");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(heading.c_str(), shell.window, action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // The filters need an existing chooser, but the dialog has not been shown yet, so a bad filter
    // is reported without anything appearing on the screen.
    if (!add_filters(chooser, args, cmd, error)) {
        gtk_widget_destroy(dialog);
        respond.fail(error);
        return;
    }
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, !save && multiple.value_or(false));
    std::string suggested = save && default_path ? *default_path : "";
    std::string kind = platform::dialog_kind(folder, title.value_or(""), filter_extensions(args), suggested);
    std::string start = shell.dialog_folders.start(kind, home_folder(), platform::is_existing_folder).string();
    // An absolute suggestion overrides the remembered folder: "/a/b/c.png" starts in "/a/b" with
    // the name "c.png". A relative one keeps the remembered folder and supplies only its last
    // component as the name.
    if (save && !suggested.empty() && g_path_is_absolute(suggested.c_str())) {
        gchar* dir = g_path_get_dirname(suggested.c_str());
        start = dir;
        g_free(dir);
    }
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!suggested.empty()) {
            gchar* base = g_path_get_basename(suggested.c_str());
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(base);
        }
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Owned by the dialog's signal handlers from here on and deleted in on_dialog_response. `kind`
    // and `respond` are moved in, so neither may be used below.
    auto* run = new DialogRun{&shell, dialog, std::move(kind), folder, !save && multiple.value_or(false),
                                std::move(respond), std::nullopt};
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_dialog_key), run);
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), run);
    // Shown without a nested main loop: the page goes on running, and the outcome arrives through
    // the "response" signal.
    gtk_widget_show(dialog);
}

// ------------------------------------------------------------- shell services

void shell_service(Shell& shell, const std::string& name, const json& args, app::Responder respond) {
    if (name == "shell:app_version") {
        // The responder's ok() is given JSON text throughout this file, so the version has to be
        // quoted by dump(), and a service with no result answers "null".
        respond.ok(json(shell.context->version).dump());
    } else if (name == "shell:open_url") {
        const json* url = args.is_object() && args.contains("url") ? &args["url"] : nullptr;
        // A missing url, a url of another type and an address the opener refuses each get their
        // own error text. The address itself is checked inside open_url.
        if (!url) return respond.fail(invalid("url", name, "command " + name + " missing required key url"));
        if (!url->is_string()) return respond.fail(invalid("url", name, app::invalid_type_reason(*url, "a string")));
        std::string error;
        if (!open_url(shell, url->get<std::string>(), error)) return respond.fail(error);
        respond.ok("null");
    } else if (name == "shell:open_dialog") {
        file_dialog(shell, false, args, name, std::move(respond));
    } else if (name == "shell:save_dialog") {
        file_dialog(shell, true, args, name, std::move(respond));
    } else {
        // An unknown name with the "shell:" prefix, such as shell:execute, ends here and is never
        // passed on to the command dispatcher.
        respond.fail("Command " + name + " not allowed by ACL");
    }
}

// Returns TRUE on every path: the message is taken, and the answer follows through the reply
// referenced below, either during this call or later.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    // References the reply and the script context so that they outlast this signal. The custom
    // deleter releases both when the last holder, a responder or a queued job, is gone.
    auto pending = std::shared_ptr<PendingReply>(
        new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))},
        [](PendingReply* p) {
            webkit_script_message_reply_unref(p->reply);
            g_object_unref(p->js);
            delete p;
        });
    // Created before any check, so that refusals are answered the same way as results and the
    // page's promise does not stay pending.
    app::Responder respond = main_thread_responder(pending);

    // Only the app's own page may call; the address is the web view's own, not
    // anything the sender claims.
    const char* uri = webkit_web_view_get_uri(shell.view);
    if (!uri || !platform::is_app_uri(uri)) {
        respond.fail("the command bridge answers only the app's own page");
        return TRUE;
    }
    // Stays null when the page posted something other than a string, and becomes a discarded value
    // when the text is not JSON, as parse is told not to throw. Neither is an object, so one test
    // below covers both.
    json message;
    if (jsc_value_is_string(value)) {
        gchar* s = jsc_value_to_string(value);
        message = json::parse(s, nullptr, false);
        g_free(s);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        respond.fail("invalid command request");
        return TRUE;
    }
    std::string name = message["cmd"].get<std::string>();
    // A message without "args" is treated as one with an empty object, just as the page's script
    // sends {} when args is undefined.
    json args = message.contains("args") ? std::move(message["args"]) : json::object();
    if (name.starts_with("shell:")) {
        shell_service(shell, name, args, std::move(respond));
    } else {
        shell.dispatcher->invoke(name, std::move(args), std::move(respond));
    }
    return TRUE;
}

// ------------------------------------------------------------- navigation

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;  // responses: the default handling
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string target = uri ? uri : "";
    // Only a navigation in the view itself can pass. An app address meant for a new window falls
    // through and is ignored, because there is no second window to show it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && platform::is_app_uri(target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Nothing else loads in the view and no second window opens; a link the user
    // followed to the web, a mail or a phone address goes to the system instead.
    webkit_policy_decision_ignore(decision);
    // Both conditions are needed: a script that sets location.href is not a clicked link, so it
    // cannot start an outside program this way. Clicks already taken by the page script's listener
    // had their default prevented and do not arrive here, so an address is not opened twice.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action) && platform::opener_allows(target)) {
        std::string error;
        // No page call is waiting for this outcome, so a failure is only logged. The text goes
        // through "%s" because an address may contain percent signs.
        if (!open_url(shell, target, error)) g_warning("%s", error.c_str());
    }
    return TRUE;
}

// Returning null tells WebKit that no view was made, so window.open and the like produce no
// window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

bool open_url(Shell& shell, const std::string& url, std::string& error) {
    if (!platform::opener_allows(url)) {
        error = "not allowed to open url " + url;
        return false;
    }
    GError* err = nullptr;
    if (!gtk_show_uri_on_window(shell.window, url.c_str(), GDK_CURRENT_TIME, &err)) {
        error = url + ": " + (err ? err->message : "cannot be opened");
        if (err) g_error_free(err);
        return false;
    }
    return true;
}

// Keeps a plain pointer to the shell as signal data, so the shell must outlive the manager. It has
// to run before the page loads, as the script is injected at document start.
void install_bridge(WebKitUserContentManager* manager, Shell& shell) {
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so that no message can arrive while nobody is
    // listening.
    g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(on_message), &shell);
    // The null world name means the page's own script world, where the injected script and the
    // page can both see the handler.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
}

// Covers both ways out of the app: "decide-policy" rules on each navigation, and "create" refuses
// new views. The shell must outlive the view.
void guard_navigation(WebKitWebView* view, Shell& shell) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &shell);
}

}  // namespace brundax::shell
