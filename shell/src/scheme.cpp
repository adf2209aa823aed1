// The app scheme: brundax://app/<path> answers from the embedded page files.

#include <string>

#include "shell.hpp"

namespace brundax::shell {

namespace {

// Ends the request with a "not found" error, whatever the cause. WebKit keeps its own copy of the
// error, so this one is freed here.
void fail(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Each path through here finishes the request once: through fail() or with a full response. `data`
// is the asset set given at registration.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<const platform::AssetSet*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !platform::is_app_uri(uri)) {
        fail(request, std::string(uri ? uri : "") + ": not an address of the app");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = platform::serve_asset(assets, path ? path : "");
    if (!served) {
        fail(request, served.error());
        return;
    }

    // The body moves to the heap because WebKit reads the stream after this function returns. The
    // pointer is taken after the move, since a short string keeps its characters inside the object
    // itself. The lambda deletes the string when the last reference to the bytes goes.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    std::string mime(served->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, mime.c_str(), nullptr);
    soup_message_headers_set_content_length(headers, static_cast<goffset>(g_bytes_get_size(bytes)));
    if (!served->policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", served->policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only the local references; the request holds the response, which holds the
    // stream, which holds the bytes.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

// Only the address of `assets` is stored, with no destroy callback, so the set must outlive every
// request on this context. The const_cast merely fits the gpointer parameter; on_request reads it
// as const again.
void register_app_scheme(WebKitWebContext* context, const platform::AssetSet& assets) {
    const std::string scheme(platform::kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, const_cast<platform::AssetSet*>(&assets),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // Lets pages of other origins address this scheme through CORS requests.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace brundax::shell
