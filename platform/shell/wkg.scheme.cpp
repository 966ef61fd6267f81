// The launcher's own scheme: every page file comes from the asset table, never from disk.
//
// Threading: WebKit calls the handler on the main thread, which only takes the path and hands
// the lookup (and so the decoding) to GIO's worker threads; the task's callback finishes the
// request on the main thread again. Workers never touch WebKit and never wait for the main thread.
#include "gtk.backend.hpp"

#include "base/log.hpp"

#include <libsoup/soup.h>

#include <cassert>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::shell::gtk {

namespace {

void fail(WebKitURISchemeRequest* request, const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// One request between the main thread and GIO's worker: the request and the lookup are set on
// the main thread, `served` only by the worker, and read back on the main thread once the task
// has returned. GIO lets the task go on the main thread too, after its callback, so the request's
// reference is dropped there.
struct Lookup {
    WebKitURISchemeRequest* request; // one reference of our own
    const AppContext* app;
    std::string path;
    std::optional<Served> served;
};

void respond(WebKitURISchemeRequest* request, const AppContext& app, Served& served) {
    assert(on_main_thread());
    auto* body = new std::vector<unsigned char>(std::move(served.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        +[](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, served.mime.c_str());
    // fetch() sees an empty header list without this, and the wasm streaming compile fails.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served.mime.c_str());
    if (app.csp) {
        soup_message_headers_append(headers, "Content-Security-Policy", app.csp->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// On a GIO worker: the table is immutable and every lookup keeps its own buffers, so lookups run
// side by side. Nothing here touches GTK or WebKit, and nothing waits for the main thread.
void look_up(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* lookup = static_cast<Lookup*>(data);
    try {
        lookup->served = lookup->app->assets(lookup->path);
    } catch (const std::exception&) {
        lookup->served.reset();
    }
    g_task_return_boolean(task, TRUE);
}

// Back on the main thread, where the task was made.
void on_looked_up(GObject*, GAsyncResult* result, gpointer) {
    assert(on_main_thread());
    auto* lookup = static_cast<Lookup*>(g_task_get_task_data(G_TASK(result)));
    if (!lookup->served) {
        return fail(lookup->request, "no such file in the launcher's page");
    }
    respond(lookup->request, *lookup->app, *lookup->served);
}

// The decoding of a large file would hold the main thread, and every later request behind it,
// so only the path is taken here; the lookup runs on a worker.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
    assert(on_main_thread());
    const auto* app = static_cast<const AppContext*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<std::string> path = request_path(uri != nullptr ? uri : "");
    if (!path) {
        return fail(request, "not one of the launcher's pages");
    }
    auto* lookup = new Lookup{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), app,
                              std::move(*path), std::nullopt};
    GTask* task = g_task_new(nullptr, nullptr, on_looked_up, nullptr);
    g_task_set_task_data(
        task, lookup, +[](gpointer p) {
            auto* gone = static_cast<Lookup*>(p);
            g_object_unref(gone->request);
            delete gone;
        });
    g_task_run_in_thread(task, look_up);
    g_object_unref(task);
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
