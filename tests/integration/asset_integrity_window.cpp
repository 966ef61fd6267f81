// The index page's integrity values as the web view enforces them: a real WebKitGTK view under
// Xvfb loads the embedded page, once as built and once for each file changed behind an
// unchanged page. A stub host stands in for the shell's bridge, so only the page and the table
// are under test. The changes keep every file valid (a comment, a custom wasm section), so a
// refusal can only come from the integrity check; the last case proves that by updating the page.
#include "platform/shell/asset_protocol.hpp"
#include "tests/support/page_scheme.hpp"
#include "tools/bundle/bundle.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>

namespace kestrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kStubHost =
    "window.__host = Object.freeze({"
    "  invoke: () => new Promise(() => {}),"
    "  listen: () => Promise.resolve(() => {}) });"
    "window.__errors = [];"
    "addEventListener('error', e => __errors.push(String(e.message || e.target && e.target.src ||"
    "  e.target && e.target.href || 'error')), true);"
    "addEventListener('unhandledrejection', e => __errors.push(String(e.reason)));"
    // A refused fetch rejects inside the loader, where no event reports it.
    "const pageFetch = window.fetch;"
    "window.fetch = (...a) => pageFetch(...a).catch(e => { __errors.push('fetch: ' + e); throw e; "
    "});";

constexpr const char* kProbe =
    "JSON.stringify({started: window.wasmBindings !== undefined,"
    " sheet: document.querySelector('link[rel=stylesheet]')?.sheet != null,"
    " errors: window.__errors || []})";

// The embedded table with some files replaced; the keys, and so the perfect hash, stay.
class ChangedTable {
public:
    explicit ChangedTable(const std::map<std::string, Bytes>& changed) {
        const auto& base = assets::embedded();
        entries_.assign(base.entries.begin(), base.entries.end());
        for (auto& entry : entries_) {
            const auto file = changed.find(std::string(entry.path));
            if (file != changed.end()) {
                streams_.push_back(bundle::compress(file->second, entry.path).value());
                entry.stored = streams_.back();
            }
        }
        table_ = {entries_, base.displacements, base.slots, base.global_script_hashes, {}};
    }
    const assets::Table& table() const { return table_; }

private:
    std::vector<assets::Entry> entries_;
    std::deque<Bytes> streams_;
    assets::Table table_;
};

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    testing::serve_page_request(request, *static_cast<const assets::Table*>(data));
}

struct Outcome {
    bool started = false;
    bool sheet = false;
    std::string errors;
};

// Loads the page from `table` in a fresh web context and waits until the start-up script has
// finished or the page has reported an error and had time to settle.
Outcome load(const assets::Table& table) {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "app", on_request,
                                           const_cast<assets::Table*>(&table), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    WebKitUserScript* stub =
        webkit_user_script_new(kStubHost, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, stub);
    webkit_user_script_unref(stub);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", scripts, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");

    Outcome outcome;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::optional<Clock::time_point> first_error;
    while (Clock::now() < deadline) {
        struct Probe {
            bool done = false;
            std::string json;
        } probe;
        webkit_web_view_evaluate_javascript(
            WEBKIT_WEB_VIEW(view), kProbe, -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Probe*>(data);
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr);
                if (value != nullptr) {
                    char* text = jsc_value_to_string(value);
                    p->json = text;
                    g_free(text);
                    g_object_unref(value);
                }
                p->done = true;
            },
            &probe);
        while (!probe.done) {
            g_main_context_iteration(nullptr, TRUE);
        }
        const auto parsed = nlohmann::json::parse(probe.json, nullptr, false);
        if (parsed.is_object()) {
            outcome = {parsed["started"].get<bool>(), parsed["sheet"].get<bool>(),
                       parsed["errors"].dump()};
            if (outcome.started) {
                break;
            }
            // A refused file is reported at once; the rest of the page gets a moment to follow.
            if (!parsed["errors"].empty() && !first_error) {
                first_error = Clock::now();
            }
            if (first_error && Clock::now() - *first_error > std::chrono::seconds(2)) {
                break;
            }
        }
        const auto pause = Clock::now() + std::chrono::milliseconds(50);
        while (Clock::now() < pause) {
            g_main_context_iteration(nullptr, FALSE);
        }
    }
    gtk_widget_destroy(window);
    g_object_unref(scripts);
    g_object_unref(context);
    return outcome;
}

Bytes decoded(std::string_view path) {
    return assets::embedded().get(path).value();
}

std::string page_link(const std::string& page, const std::string& rel) {
    const auto at = page.find("rel=\"" + rel + "\" href=\"");
    const auto start = page.find('"', at + rel.size() + 6) + 1;
    return page.substr(start, page.find('"', start) - start);
}

const auto* const display = ::testing::AddGlobalTestEnvironment(new testing::VirtualDisplay);

class IntegrityWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const Bytes page = decoded("/index.html");
        page_.assign(page.begin(), page.end());
        sheet_ = page_link(page_, "stylesheet");
        loader_ = page_link(page_, "modulepreload");
        module_ = page_link(page_, "preload");
        for (const auto& path : {sheet_, loader_, module_}) {
            Bytes file = decoded(path);
            if (path == module_) {
                // A custom section named "x": still a valid module.
                file.insert(file.end(), {0x00, 0x02, 0x01, 'x'});
            } else {
                for (const char c : std::string_view("\n/* changed */\n")) {
                    file.push_back(static_cast<std::uint8_t>(c));
                }
            }
            changed_[path] = file;
        }
    }

    std::string page_;
    std::string sheet_, loader_, module_;
    std::map<std::string, Bytes> changed_;
};

TEST_F(IntegrityWindowTest, TheBuiltPageStarts) {
    const auto outcome = load(assets::embedded());
    EXPECT_TRUE(outcome.started) << outcome.errors;
    EXPECT_TRUE(outcome.sheet) << outcome.errors;
}

TEST_F(IntegrityWindowTest, AChangedFileBehindAnUnchangedPageIsRefused) {
    const ChangedTable sheet({{sheet_, changed_[sheet_]}});
    const auto sheet_outcome = load(sheet.table());
    EXPECT_FALSE(sheet_outcome.sheet) << "the changed style sheet was applied";

    for (const auto& path : {loader_, module_}) {
        const ChangedTable table({{path, changed_[path]}});
        const auto outcome = load(table.table());
        EXPECT_FALSE(outcome.started) << path << " changed, and the page still started";
    }
}

TEST_F(IntegrityWindowTest, TheSameChangesWithTheirOwnIntegrityValuesLoad) {
    std::string page = page_;
    for (const auto& [path, file] : changed_) {
        const std::string old_value = bundle::sri_sha384(decoded(path));
        for (auto at = page.find(old_value); at != std::string::npos; at = page.find(old_value)) {
            page.replace(at, old_value.size(), bundle::sri_sha384(file));
        }
    }
    auto files = changed_;
    files["/index.html"] = Bytes(page.begin(), page.end());
    const ChangedTable table(files);
    const auto outcome = load(table.table());
    EXPECT_TRUE(outcome.started) << outcome.errors;
    EXPECT_TRUE(outcome.sheet) << outcome.errors;
}

} // namespace
} // namespace kestrix
