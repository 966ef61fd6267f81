// The launcher's own scheme: every page file comes from the asset table, never from disk.
// WebKit calls the handler on the main thread.
#include "gtk.backend.hpp"

#include "native/log.hpp"

#include <libsoup/soup.h>

#include <cassert>
#include <exception>

namespace kestrix::shell::gtk {

namespace {

void fail(WebKitURISchemeRequest* request, const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    assert(on_main_thread());
    const auto* app = static_cast<const AppContext*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    const std::optional<std::string> path = request_path(uri != nullptr ? uri : "");
    if (!path) {
        return fail(request, "not one of the launcher's pages");
    }
    std::optional<Served> served;
    try {
        served = app->assets(*path);
    } catch (const std::exception&) {
        served.reset();
    }
    if (!served) {
        return fail(request, "no such file in the launcher's page");
    }
    auto* body = new std::vector<unsigned char>(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        +[](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
    // fetch() sees an empty header list without this, and the wasm streaming compile fails.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
    if (app->csp) {
        soup_message_headers_append(headers, "Content-Security-Policy", app->csp->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

void register_scheme(WebKitWebContext* context, const AppContext* app) {
    assert(on_main_thread());
    const std::string scheme(LOCAL_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request,
                                           const_cast<AppContext*>(app), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure (module scripts, SRI) and CORS-enabled; never "local", which breaks SRI here.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace kestrix::shell::gtk
