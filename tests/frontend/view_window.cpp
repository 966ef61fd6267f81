// The built page in a real WebKitGTK window under Xvfb, served from the embedded table, with a
// scripted host in place of the shell's bridge: the test answers commands and emits events
// itself, so every screen state can be reached and photographed. Screenshots go to the folder
// named by VIEW_WINDOW_OUT (the test's build folder by default).
#include "tests/support/page_scheme.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Records every call; the test settles them by command name and emits events to the handlers.
constexpr const char* kScriptedHost = R"js(
(() => {
  const pending = [], handlers = {};
  window.__calls = [];
  window.__host = Object.freeze({
    invoke(cmd, args) {
      __calls.push([cmd, args]);
      return new Promise((resolve, reject) => pending.push({cmd, resolve, reject}));
    },
    listen(event, handler) {
      (handlers[event] = handlers[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
  });
  window.__settle = (cmd, ok, value) => {
    const i = pending.findIndex((p) => p.cmd === cmd);
    if (i < 0) return false;
    const [p] = pending.splice(i, 1);
    (ok ? p.resolve : p.reject)(value);
    return true;
  };
  window.__emit = (event, payload) => (handlers[event] || []).forEach((h) => h({event, payload}));
  // The state of every face when the module has mounted the first screen, taken in the first
  // style pass (forced here, before any frame): the first screen's faces should be in by then.
  new MutationObserver((records, observer) => {
    if (!document.querySelector('body > .frame')) return;
    observer.disconnect();
    void document.body.offsetWidth;
    window.__facesAtMount = {};
    for (const f of document.fonts)
      __facesAtMount[f.family.replace(/"/g, '') + ' ' + f.weight] = f.status;
  }).observe(document, {childList: true, subtree: true});
})();
)js";

void on_request(WebKitURISchemeRequest* request, gpointer) {
    kestrix::testing::serve_page_request(request, kestrix::assets::embedded());
}

void spin_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE);
}

class Window {
public:
    explicit Window(bool reduced_motion) {
        // The web view follows GTK's animation setting for the reduced-motion query.
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", !reduced_motion, nullptr);
        context_ = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(context_, "app", on_request, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, "app");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
        scripts_ = webkit_user_content_manager_new();
        WebKitUserScript* host =
            webkit_user_script_new(kScriptedHost, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(scripts_, host);
        webkit_user_script_unref(host);
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                             "user-content-manager", scripts_, nullptr));
        GdkRGBA background{12 / 255.0, 13 / 255.0, 19 / 255.0, 1};
        webkit_web_view_set_background_color(view_, &background);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
        gtk_widget_set_size_request(window_, 1060, 600);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        webkit_web_view_load_uri(view_, "app://localhost/");
    }
    ~Window() {
        gtk_widget_destroy(window_);
        g_object_unref(scripts_);
        g_object_unref(context_);
    }

    // Runs `body` as an async function in the page and returns its result as JSON.
    json eval(const std::string& body) {
        struct Result {
            bool done = false;
            std::string text;
        } result;
        webkit_web_view_call_async_javascript_function(
            view_, ("return JSON.stringify(await (async () => {" + body + "})());").c_str(), -1,
            nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* res, gpointer data) {
                auto* r = static_cast<Result*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), res, &error);
                if (value != nullptr) {
                    char* text = jsc_value_to_string(value);
                    r->text = text;
                    g_free(text);
                    g_object_unref(value);
                } else {
                    r->text = json{{"script error", error ? error->message : "?"}}.dump();
                    g_clear_error(&error);
                }
                r->done = true;
            },
            &result);
        while (!result.done)
            g_main_context_iteration(nullptr, TRUE);
        return json::parse(result.text, nullptr, false);
    }

    // Waits until `condition` (a page expression) holds; false when it never does, given room
    // for a web process that starts slowly on a loaded machine.
    bool wait(const std::string& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (eval("return !!(" + condition + ");") == json(true))
                return true;
            spin_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool settle(const std::string& command, bool ok, const json& value) {
        return eval("return __settle(" + json(command).dump() + ", " + (ok ? "true" : "false") +
                    ", " + value.dump() + ");") == json(true);
    }
    void emit(const std::string& event, const json& payload) {
        eval("__emit(" + json(event).dump() + ", " + payload.dump() + ");");
    }
    bool click(const std::string& selector, const std::string& text = "") {
        return eval("const e = [...document.querySelectorAll(" + json(selector).dump() +
                    ")].find((e) => e.textContent.includes(" + json(text).dump() +
                    ")); if (!e) return false; e.click(); return true;") == json(true);
    }
    std::string text(const std::string& selector) {
        json t = eval("return document.querySelector(" + json(selector).dump() +
                      ")?.textContent ?? null;");
        return t.is_string() ? t.get<std::string>() : "<none>";
    }

    // Captures the window from the X display (the web view's own snapshot flattens 3-D
    // transforms) once its pictures and fonts are ready, the transitions that just started have
    // ended and the window has painted the page's frame after them; writes it as PNG, and the
    // page's markup as HTML, and returns the picture, for the caller to free (null on failure).
    cairo_surface_t* screenshot(const std::string& name) {
        eval("await document.fonts.ready;"
             "await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));"
             "for (let t; (t = document.getAnimations().filter((a) => a instanceof CSSTransition"
             "    && a.playState !== 'finished')).length;)"
             "  await Promise.all(t.map((a) => a.finished.catch(() => {})));");
        // A page frame reaches the screen through the web process's compositor and then the
        // window's paint, each running a frame or more behind the other: a few rounds of page
        // frames and window paints carry the settled frame through both.
        for (int round = 0; round < 3; ++round) {
            eval(
                "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
            painted();
        }
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(window_), &x, &y);
        gdk_display_sync(gdk_display_get_default());
        // The markup beside the picture, so that two builds' pages can be compared exactly.
        const json markup = eval("return document.documentElement.outerHTML;");
        std::ofstream(out_dir() / (name + ".html")) << markup.get<std::string>() << "\n";
        const std::string path = (out_dir() / (name + ".png")).string();
        const std::string command = "import -window root -crop 1060x600+" + std::to_string(x) +
                                    "+" + std::to_string(y) + " +repage '" + path + "'";
        if (std::system(command.c_str()) != 0)
            return nullptr;
        cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(image);
            return nullptr;
        }
        return image;
    }

    // Returns once the window's frame clock has painted a frame asked for now.
    void painted() {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
        bool done = false;
        const gulong handler = g_signal_connect_swapped(
            clock, "after-paint", G_CALLBACK(+[](bool* d) { *d = true; }), &done);
        gtk_widget_queue_draw(window_);
        while (!done)
            g_main_context_iteration(nullptr, TRUE);
        g_signal_handler_disconnect(clock, handler);
    }

    static std::filesystem::path out_dir() {
        const char* dir = std::getenv("VIEW_WINDOW_OUT");
        std::filesystem::path out = dir && *dir ? dir : "view_window";
        std::filesystem::create_directories(out);
        return out;
    }

private:
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* scripts_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
};

// The colour at (x, y) of an image surface as 0xRRGGBB.
std::uint32_t pixel(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::uint32_t argb = 0;
    std::memcpy(&argb, data + y * stride + x * 4, 4);
    return argb & 0xffffff;
}

void shoot(Window& w, const std::string& name) {
    cairo_surface_t* image = w.screenshot(name);
    EXPECT_NE(image, nullptr) << "no screenshot " << name;
    cairo_surface_destroy(image);
}

int channel_sum(std::uint32_t rgb) {
    return static_cast<int>((rgb >> 16 & 0xff) + (rgb >> 8 & 0xff) + (rgb & 0xff));
}

const auto* const display =
    ::testing::AddGlobalTestEnvironment(new kestrix::testing::VirtualDisplay);

const json kLineup = {{"apps",
                       {{{"id", "companion"}, {"name", "Skarnet"}, {"game", "BRAKKON"}},
                        {{"id", "orlune"}, {"name", "Orlune"}, {"game", "DUNMERE"}}}},
                      {"picked", "companion"}};

// Names of the running animations of the sheet (transitions left out), with the class of the
// element each runs on.
constexpr const char* kAnimations =
    "return document.getAnimations().filter((a) => a instanceof CSSAnimation)"
    ".map((a) => a.animationName + ' on ' +"
    " a.effect.target.className + (a.effect.pseudoElement || '')).sort();";

// Emits a second percent and reports what became of the fill the first one drew: the
// transitions running on it in the same turn, then, two frames on, the transitions it announced,
// whether it is still the page's fill, its width, and whether its sheen is the same animation as
// before and still running.
constexpr const char* kSecondPercent = R"js(
const fill = document.querySelector('.bar-fill');
const sheen = () => document.getAnimations().find((a) => a.effect.target === fill &&
  a.effect.pseudoElement === '::after');
const before = sheen();
const runs = [];
fill.addEventListener('transitionrun', (e) => runs.push(e.propertyName));
__emit('launcher-progress', {app: 'companion', got: 768, total: 1024});
const transitions = fill.getAnimations().filter((a) => a instanceof CSSTransition)
  .map((a) => a.transitionProperty + ' ' + a.playState);
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return {kept: document.querySelector('.bar-fill') === fill, width: fill.style.width,
        text: document.querySelector('.stage .ready').textContent, transitions, runs,
        sheen: !!before && sheen() === before && before.playState};
)js";

class ViewWindow : public ::testing::Test {
protected:
    // From the checking pill to the library with Skarnet selected and both companions checked.
    static void start(Window& w) {
        ASSERT_TRUE(w.wait("document.querySelector('.stage-plain .pulse')"));
        ASSERT_TRUE(w.settle("self_check", true, {{"state", "current"}}));
        ASSERT_TRUE(w.wait("__calls.some((c) => c[0] === 'lineup')"));
        ASSERT_TRUE(w.settle("lineup", true, kLineup));
        ASSERT_TRUE(w.settle("launcher_version", true, "0.3.6"));
        ASSERT_TRUE(w.wait("__calls.filter((c) => c[0] === 'check_app').length === 2"));
        ASSERT_TRUE(w.settle("check_app", true, {{"state", "install"}, {"version", "1.5.0"}}));
        ASSERT_TRUE(w.settle("check_app", true,
                             {{"state", "launch"}, {"version", "2.1.0"}, {"offline", false}}));
        ASSERT_TRUE(w.wait("document.querySelector('.play-big')"));
    }
    static void install_at_half(Window& w) {
        ASSERT_TRUE(w.click("button.play-big", "INSTALL"));
        ASSERT_TRUE(w.wait("__calls.some((c) => c[0] === 'apply_update')"));
        w.emit("launcher-progress", {{"app", "companion"}, {"got", 512}, {"total", 1024}});
        ASSERT_TRUE(w.wait("document.querySelector('.bar-fill')?.style.width === '50%'"));
    }
};

TEST_F(ViewWindow, EveryStateAsTheUserSeesIt) {
    Window w(false);
    ASSERT_TRUE(w.wait("document.querySelector('.stage-plain .pulse')"));
    EXPECT_EQ(w.text(".stage .ready"), "> checking for the latest launcher");
    // The faces the first screen uses are loaded by its first style pass; the others wait until
    // a rule uses them (the entries' Chakra Petch 600 comes with the library).
    EXPECT_EQ(w.eval("return window.__facesAtMount;"),
              json({{"Chakra Petch 600", "unloaded"},
                    {"Chakra Petch 700", "loaded"},
                    {"IBM Plex Sans 400", "loaded"},
                    {"JetBrains Mono 500", "loaded"},
                    {"Roboto Condensed 400 700", "unloaded"},
                    {"Cinzel 700", "unloaded"}}));
    shoot(w, "01-checking");
    start(w);
    EXPECT_EQ(w.text(".foot .mono"), "v0.3.6");
    EXPECT_EQ(w.eval("return [...document.querySelectorAll('.game')].map((g) => "
                     "g.innerText.split('\\n').filter(Boolean).join('|'));"),
              json({"BRAKKON|Skarnet|not installed", "DUNMERE|Orlune|v2.1.0"}));
    shoot(w, "02-library-skarnet");

    ASSERT_TRUE(w.click("button.entry", "Orlune"));
    ASSERT_TRUE(w.wait("document.querySelector('.stage-orlune')"));
    shoot(w, "03-orlune");

    ASSERT_TRUE(w.click("button.entry", "Skarnet"));
    install_at_half(w);
    EXPECT_EQ(w.text(".entry-picked .entry-state"), "installing, 50%");
    cairo_surface_t* progress = w.screenshot("04-progress");
    ASSERT_NE(progress, nullptr);
    // The fill covers the left half of the track: accent at a quarter, the bare track at three.
    json bar = w.eval("const r = document.querySelector('.bar').getBoundingClientRect();"
                      "return [r.left, r.width, r.top + r.height / 2];");
    const int y = static_cast<int>(bar[2].get<double>());
    const double left = bar[0].get<double>(), width = bar[1].get<double>();
    const std::uint32_t filled = pixel(progress, static_cast<int>(left + width / 4), y);
    const std::uint32_t empty = pixel(progress, static_cast<int>(left + width * 3 / 4), y);
    EXPECT_GT(filled & 0xff, 0xc0u) << std::hex << filled;        // the accent is strongly blue
    EXPECT_LT(channel_sum(empty), 0x60 * 3) << std::hex << empty; // #1b1e2e
    cairo_surface_destroy(progress);

    ASSERT_TRUE(
        w.settle("apply_update", false, {{"Apply", "the payload's signature does not match"}}));
    ASSERT_TRUE(w.wait("document.querySelector('.stage .bad')"));
    EXPECT_EQ(w.eval("return document.querySelector('.stage .bad').innerText;"),
              json("THE LAUNCHER HIT A WALL"));
    shoot(w, "05-failed");

    ASSERT_TRUE(w.click("button.entry", "Orlune"));
    ASSERT_TRUE(w.click("button.play-big", "LAUNCH"));
    EXPECT_EQ(w.text(".stage .ready"), "> launching");
    ASSERT_TRUE(w.settle("launch", true, {{"outcome", "recovered"}, {"version", "2.0.0"}}));
    ASSERT_TRUE(w.wait("document.querySelector('.stage .done')"));
    EXPECT_EQ(w.text(".stage .done"),
              "the new version failed its first run; Orlune 2.0.0 was restored and is running");
    shoot(w, "06-restored");

    // Every face a visible rule uses has loaded; the condensed face is declared but never used.
    json faces = w.eval("await document.fonts.ready; const s = {};"
                        "for (const f of document.fonts) s[f.family.replace(/\"/g, '') + ' ' + "
                        "f.weight] = f.status; return s;");
    EXPECT_EQ(faces, json({{"Chakra Petch 600", "loaded"},
                           {"Chakra Petch 700", "loaded"},
                           {"IBM Plex Sans 400", "loaded"},
                           {"JetBrains Mono 500", "loaded"},
                           {"Roboto Condensed 400 700", "unloaded"},
                           {"Cinzel 700", "loaded"}}));
    EXPECT_EQ(w.eval("return __calls.filter((c) => c[0] === 'launch').map((c) => c[1]);"),
              json({{{"companion", "orlune"}, {"ask", {{"watch", false}}}}}));
}

// Where the shown pill's text runs outside the pill's box (every line box of every text in
// it), and which of the hero's texts overlap the map's plane; each entry names what and where.
constexpr const char* kPillFit = R"js(
const pill = document.querySelector('.stage .pill');
const box = pill.getBoundingClientRect();
const outside = [];
const walker = document.createTreeWalker(pill, NodeFilter.SHOW_TEXT);
for (let n; (n = walker.nextNode());) {
  const range = document.createRange();
  range.selectNodeContents(n);
  for (const r of range.getClientRects()) {
    if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 ||
        r.bottom > box.bottom + 0.5)
      outside.push(`${n.parentElement.className} line at ${Math.round(r.left)}..${Math.round(r.right)}` +
                   ` x ${Math.round(r.top)}..${Math.round(r.bottom)} outside the pill's` +
                   ` ${Math.round(box.left)}..${Math.round(box.right)} x ${Math.round(box.top)}..${Math.round(box.bottom)}`);
  }
}
const over = [];
const map = document.querySelector('.brakkon-map')?.getBoundingClientRect();
for (const sel of ['.brakkon-eyebrow', '.stage-wordmark', '.stage-sub']) {
  const e = document.querySelector('.stage ' + sel);
  if (!map || !e) continue;
  const r = e.getBoundingClientRect();
  if (r.bottom > map.top && r.top < map.bottom && r.right > map.left && r.left < map.right)
    over.push(`${sel} ${Math.round(r.top)}..${Math.round(r.bottom)} over the map's` +
              ` ${Math.round(map.top)}..${Math.round(map.bottom)}`);
}
return {outside, over};
)js";

TEST_F(ViewWindow, LongFailuresStayInsideTheirPillsAndTheHeroTextClearOfTheMap) {
    const std::string hex64(64, 'e');
    std::string signature;
    while (signature.size() < 560)
        signature += "Vq3xZk9Lm2Rt8Wb4Yc7Nd1Pf6Gh0Js5"; // no break opportunity in it
    signature.resize(560);
    const std::string address =
        "https://dl.corvane.example/artifacts/companion/1.5.0/Skarnet.exe?Expires=1893456000"
        "&Key-Pair-Id=K2JD8QX&Signature=" +
        signature;
    const std::string unreachable =
        "the release server is unreachable: error following redirect for url (" + address + ")";
    const std::string digest =
        "sha256 mismatch: manifest " + hex64 + ", download " + std::string(64, '0');
    const std::string launch = "install failed: cannot launch /home/a-rather-long-user-name/."
                               "local/share/Skarnet/versions/" +
                               std::string(64, '9') + "/Skarnet.exe: Permission denied";
    const std::string unreadable = "install failed: cannot read /srv/profiles/" +
                                   std::string(120, 'p') +
                                   "/.local/share/Corvane/Launcher/picked.txt: Permission denied";
    struct Case {
        std::string name;
        std::string step; // where it comes from: the check, the install, the launch or the lineup
        std::string text;
    };
    const std::vector<Case> cases = {
        {"check-unreachable", "Check", unreachable},   {"install-digest", "Apply", digest},
        {"install-unreachable", "Apply", unreachable}, {"launch", "Launch", launch},
        {"launcher-lineup", "Own", unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(true); // the map at rest, where it stands between the ends of its turn
        ASSERT_TRUE(w.wait("document.querySelector('.stage-plain .pulse')"));
        if (c.step == "Own") {
            ASSERT_TRUE(w.settle("self_check", true, {{"state", "current"}}));
            ASSERT_TRUE(w.wait("__calls.some((c) => c[0] === 'lineup')"));
            ASSERT_TRUE(w.settle("lineup", false, {{"Check", c.text}}));
        } else {
            ASSERT_TRUE(w.settle("self_check", true, {{"state", "current"}}));
            ASSERT_TRUE(w.wait("__calls.some((c) => c[0] === 'lineup')"));
            ASSERT_TRUE(w.settle("lineup", true, kLineup));
            ASSERT_TRUE(w.wait("__calls.filter((c) => c[0] === 'check_app').length === 2"));
            if (c.step == "Check") {
                ASSERT_TRUE(w.settle("check_app", false, {{"Check", c.text}}));
            } else if (c.step == "Apply") {
                ASSERT_TRUE(
                    w.settle("check_app", true, {{"state", "install"}, {"version", "1.5.0"}}));
                ASSERT_TRUE(w.wait("document.querySelector('.play-big')"));
                ASSERT_TRUE(w.click("button.play-big", "INSTALL"));
                ASSERT_TRUE(w.wait("__calls.some((c) => c[0] === 'apply_update')"));
                ASSERT_TRUE(w.settle("apply_update", false, {{"Apply", c.text}}));
            } else {
                ASSERT_TRUE(
                    w.settle("check_app", true,
                             {{"state", "launch"}, {"version", "1.5.0"}, {"offline", false}}));
                ASSERT_TRUE(w.wait("document.querySelector('.play-big')"));
                ASSERT_TRUE(w.click("button.play-big", "LAUNCH"));
                ASSERT_TRUE(w.wait("__calls.some((c) => c[0] === 'launch')"));
                ASSERT_TRUE(w.settle("launch", false, {{"Launch", c.text}}));
            }
        }
        ASSERT_TRUE(w.wait("document.querySelector('.stage .bad')"));
        EXPECT_EQ(w.text(".stage .pill .quiet"), c.text);
        shoot(w, "08-failed-" + c.name);
        EXPECT_EQ(w.eval(kPillFit), json({{"outside", json::array()}, {"over", json::array()}}));
    }
}

TEST_F(ViewWindow, ReducedMotionStopsThePulseButNeitherTheBarSheenNorItsEase) {
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        Window w(reduced);
        ASSERT_TRUE(w.wait("document.querySelector('.stage-plain .pulse')"));
        EXPECT_EQ(w.eval("return matchMedia('(prefers-reduced-motion: reduce)').matches;"),
                  json(reduced));
        EXPECT_EQ(w.eval(kAnimations),
                  reduced ? json::array() : json({"pulse-sweep on pulse::after"}));
        start(w);
        install_at_half(w);
        const json full = {"brakkon-breathe on brakkon-plane brakkon-dots",
                           "brakkon-breathe on brakkon-plane brakkon-heat",
                           "brakkon-breathe on brakkon-plane brakkon-map",
                           "brakkon-glow on ",
                           "brakkon-turn on brakkon-stack",
                           "pulse-sweep on bar-fill::after"};
        EXPECT_EQ(w.eval(kAnimations), reduced ? json({"pulse-sweep on bar-fill::after"}) : full);
        // A new percent moves the same fill, so its width eases and its sheen runs on, whatever
        // the motion setting.
        EXPECT_EQ(w.eval(kSecondPercent), json({{"kept", true},
                                                {"width", "75%"},
                                                {"text", "> downloading Skarnet, 75%"},
                                                {"transitions", {"width running"}},
                                                {"runs", {"width"}},
                                                {"sheen", "running"}}));
        // At rest the stack keeps its own tilt and the planes their spacing.
        if (reduced) {
            EXPECT_EQ(w.eval("return getComputedStyle(document.querySelector('.brakkon-dots'))"
                             ".getPropertyValue('--spread').trim();"),
                      json("1"));
            shoot(w, "07-reduced-motion-progress");
        }
    }
}

} // namespace
