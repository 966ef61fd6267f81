/*
 * Builds the launcher's screen from the lane signals with the ui element helpers and reactive
 * cells. mount appends the style element and the frame to a parent. The frame holds the chrome
 * strip, the close button, the rail with its library of entries, and a stage area that dynamic_one
 * rebuilds from whatever cells stage reads. stage shows the launcher's own page until own_state is
 * Done, and then the hero of the selected lane. Each hero's action area follows its lane's stage
 * through page, apart from the hero. Clicks on the action button, entries, links and close call
 * into lanes and shell.
 */
#include "view/view.hpp"

#include "page/launcher.hpp"

#include "shell/host.hpp"
#include "shell/wire.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"
#include "view/app_sheet.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace view {

namespace {

using lanes::Lane;
using lanes::Own;
using lanes::Stage;
using ui::el;
using ui::Node;
using ui::text;

// Merges the lambdas into one callable that has every operator(), so std::visit picks the branch
// for the alternative held. The deduction guide lets Overload{...} be written without template
// arguments.
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;

// Lane ids that get their own hero and entry mark. Any other id falls back to plain_hero and an
// empty mark span.
constexpr std::string_view kCompanion = "companion";
constexpr std::string_view kOrlune = "orlune";

// Our own community mark: a speech bubble with two eyes cut out (opposite winding), one path.
constexpr std::string_view kCommunityMark =
    "M4 4h16a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2h-7.5L7 22v-4H4a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2Z"
    "M9 9.4a1.7 1.7 0 1 0 0 3.4a1.7 1.7 0 1 0 0-3.4Z"
    "M15 9.4a1.7 1.7 0 1 0 0 3.4a1.7 1.7 0 1 0 0-3.4Z";

constexpr std::string_view kGlobe =
    "M3 12h18M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9S9.5 5.6 12 3Z";

// A block with a status line over the sweeping pulse: the checking and busy pills.
Node pulse_pill(std::string_view line) {
    return el("div", {{"class", "pill"}},
              {el("p", {{"class", "ready"}}, {text(line)}), el("div", {{"class", "pulse"}})});
}

// The pulse alone, with no status line. own_page shows it for Done, and stage reaches that only
// when no lane matches the selected id.
Node waiting_pill() {
    return el("div", {{"class", "pill"}}, {el("div", {{"class", "pulse"}})});
}

// The captured flags are copies from this Ready stage, so a click acts on the stage the row was
// drawn from. not_installed wins over offline: an uninstalled lane shows INSTALL and no version.
// An offline lane with version "2.1" shows "v2.1, offline: ...".
Node action_row(const Lane& lane, const lanes::Ready& ready) {
    std::string_view caption = ready.not_installed ? "INSTALL" : "LAUNCH";
    std::string note = ready.not_installed ? std::string("not installed yet")
                       : ready.offline
                           ? "v" + ready.version + ", offline: the update address did not answer"
                           : "v" + ready.version + ", up to date";
    Node button = el("button", {{"class", "play-big"}}, {text(caption)});
    ui::on_click(button, [lane, not_installed = ready.not_installed, watch = ready.watch] {
        action(lane, not_installed, watch);
    });
    return el("div", {{"class", "action-row"}},
              {button, el("p", {{"class", "quiet mono"}}, {text(note)})});
}

// 42 gives "width: 42%". pct is not clamped here.
std::string fill_width(std::uint32_t pct) {
    return "width: " + std::to_string(pct) + "%";
}

Node progress_pill(Node line, Node fill) {
    return el("div", {{"class", "pill pill-wide"}},
              {el("p", {{"class", "ready"}}, {line}), el("div", {{"class", "bar"}}, {fill})});
}

// The progress pill of a lane: its line and its fill follow `progress`, so the same fill takes
// each new width and the sheet's transition and sheen run on it.
Node live_applying(const ui::Cell<lanes::Applying>& progress) {
    Node fill = el("div", {{"class", "bar-fill"}});
    // Both bindings read progress with get, so each set rewrites only this attribute and the line
    // text. The fill node is made once and keeps running its transition.
    ui::attr_of(fill, "style", [progress] { return fill_width(progress.get().pct); });
    return progress_pill(ui::text_of([progress] { return progress.get().text; }), fill);
}

// Applying ignores its own payload and binds to progress, so later percentages arrive through the
// cell instead of a redraw. lane and progress are taken by reference only for the length of the
// visit; action_row and live_applying copy what they keep.
Node action_area(const Lane& lane, const Stage& stage, const ui::Cell<lanes::Applying>& progress) {
    return std::visit(
        Overload{
            [](const lanes::Checking&) { return pulse_pill("> checking for the latest version"); },
            [&](const lanes::Ready& r) { return action_row(lane, r); },
            [&](const lanes::Applying&) { return live_applying(progress); },
            [](const lanes::Busy& b) { return pulse_pill(b.text); },
            [](const lanes::Restored& r) {
                return el("div", {{"class", "pill"}},
                          {el("p", {{"class", "done"}}, {text(r.text)}),
                           el("p", {{"class", "quiet"}}, {text("You can close this window.")})});
            },
            [](const lanes::Failed& f) { return failed(f.text); },
        },
        stage);
}

// An empty cls leaves the class attribute out instead of setting it empty. alt defaults to empty.
Node img(std::string_view cls, std::string_view src, std::string_view alt = "") {
    if (cls.empty())
        return el("img", {{"src", src}, {"alt", alt}});
    return el("img", {{"class", cls}, {"src", src}, {"alt", alt}});
}

// page puts the lane's action area into row before the links are appended, and it keeps redrawing
// that area inside the same row.
Node stage_row(const Lane& lane) {
    Node row = el("div", {{"class", "stage-row"}});
    page(row, lane);
    ui::append(row, {links(lane.id)});
    return row;
}

// The map plane gets four side divs and four edge elements, then two image planes follow, each
// with an outline div. aria-hidden keeps the whole scene out of the accessibility tree.
Node brakkon_scene() {
    Node map = el("div", {{"class", "brakkon-plane brakkon-map"}},
                  {img("", "/backgrounds/brakkon-stack-map.jpg")});
    for (std::string_view side : {"front", "right", "back", "left"})
        ui::append(map, {el("div", {{"class", "brakkon-side brakkon-side-" + std::string(side)}})});
    for (std::string_view edge : {"a", "b", "c", "d"})
        ui::append(map, {el("i", {{"class", "brakkon-edge brakkon-edge-" + std::string(edge)}})});
    auto plane = [](std::string_view cls, std::string_view src) {
        return el("div", {{"class", cls}},
                  {img("", src), el("div", {{"class", "brakkon-outline"}})});
    };
    return el(
        "div", {{"class", "brakkon-scene"}, {"aria-hidden", "true"}},
        {el("div", {{"class", "brakkon-stack"}},
            {map, plane("brakkon-plane brakkon-dots", "/backgrounds/brakkon-stack-census.png"),
             plane("brakkon-plane brakkon-heat", "/backgrounds/brakkon-stack-heat.png")})});
}

// Hero for the kCompanion lane: the scene, the caption spans, and a block with the wordmark, the
// subtitle and the stage_row.
Node brakkon_hero(const Lane& lane) {
    return el("section", {{"class", "stage stage-brakkon"}},
              {brakkon_scene(),
               el("p", {{"class", "brakkon-caption"}},
                  {el("span", {}, {text("EU #1")}), el("span", {}, {text("3500 m")}),
                   el("span", {}, {text("every node, sulfur as heat")})}),
               el("div", {{"class", "stage-block"}},
                  {el("p", {{"class", "brakkon-eyebrow"}}, {text("For Brakkon")}),
                   img("stage-wordmark", "/logo/skarnet-wordmark.png", "SKARNET"),
                   el("p", {{"class", "stage-sub"}},
                      {text("Companion for Brakkon+ and servers with SknLink. Game events, node "
                            "heatmap, player tracking and more.")}),
                   stage_row(lane)})});
}

Node orlune_hero(const Lane& lane) {
    return el("section", {{"class", "stage stage-orlune"}},
              {img("orlune-art", "/logo/orlune-medallion.png"),
               el("div", {{"class", "stage-block"}},
                  {el("p", {{"class", "orlune-eyebrow"}}, {text("For Dunmere")}),
                   el("h2", {{"class", "orlune-wordmark"}}, {text("Orlune")}),
                   el("p", {{"class", "stage-sub"}},
                      {text("The companion and addon for Dunmere's auction house. Flips, resells, "
                            "investments and more.")}),
                   stage_row(lane)})});
}

// Fallback hero for any other lane id: only the lane's name over its stage_row.
Node plain_hero(const Lane& lane) {
    return el("section", {{"class", "stage"}},
              {el("div", {{"class", "stage-block"}},
                  {el("h2", {{"class", "stage-name"}}, {text(lane.name)}), stage_row(lane)})});
}

// Wraps one of the own pages in the same section and block structure as the heroes, under the
// stage-plain class.
Node own_section(Node block) {
    return el("section", {{"class", "stage stage-plain"}},
              {el("div", {{"class", "stage-block"}}, {block})});
}

// An id with no image still gets a span with the entry-mark class.
Node mark(const std::string& id) {
    if (id == kCompanion)
        return img("entry-mark", "/logo/skarnet-mark.png");
    if (id == kOrlune)
        return img("entry-mark entry-mark-coin", "/logo/orlune-medallion.png");
    return el("span", {{"class", "entry-mark"}});
}

// Only the version text is bound to a cell here. The library rebuilds itself, and the masthead and
// footer are fixed.
Node rail(const lanes::Signals& signals) {
    Node version = el("p", {{"class", "quiet mono"}},
                      {ui::text_of([v = signals.version_text] { return v.get(); })});
    return el("aside", {{"class", "rail"}},
              {el("header", {{"class", "masthead"}},
                  {img("masthead-mark", "/logo/corvane-flame.png"),
                   el("div", {{"class", "masthead-words"}},
                      {el("h1", {{"class", "house"}}, {text("CORVANE")}),
                       el("p", {{"class", "house-eyebrow"}}, {text("LAUNCHER")})})}),
               library(signals),
               el("footer", {{"class", "foot"}},
                  {el("p", {{"class", "quiet"}}, {text("Corvane AB")}), version})});
}

// A coroutine, so the close click starts the quit request without waiting for it.
ui::Task close_clicked() {
    co_await shell::quit();
}

} // namespace

// Short status for an entry. Applying with updating true and pct 40 gives "updating, 40%". Ready
// with version "1.2" and offline gives "v1.2, offline". not_installed again takes precedence over
// the version.
std::string entry_state_text(const Stage& stage) {
    return std::visit(Overload{
                          [](const lanes::Checking&) { return std::string("checking"); },
                          [](const lanes::Ready& r) {
                              if (r.not_installed)
                                  return std::string("not installed");
                              return "v" + r.version + (r.offline ? ", offline" : "");
                          },
                          [](const lanes::Applying& a) {
                              return (a.updating ? "updating, " : "installing, ") +
                                     std::to_string(a.pct) + "%";
                          },
                          [](const lanes::Busy&) { return std::string("starting"); },
                          [](const lanes::Restored&) { return std::string("restored"); },
                          [](const lanes::Failed&) { return std::string("needs a look"); },
                      },
                      stage);
}

// Fixed-width form of the progress pill: the width is set once as a plain attribute. own_page uses
// it because each change of the own state rebuilds the whole section.
Node applying(std::string_view line, std::uint32_t pct) {
    return progress_pill(text(line),
                         el("div", {{"class", "bar-fill"}, {"style", fill_width(pct)}}));
}

Node failed(std::string_view line) {
    return el("div", {{"class", "pill"}},
              {el("p", {{"class", "bad"}}, {text("The launcher hit a wall")}),
               el("p", {{"class", "quiet"}}, {text(line)})});
}

// Picks the pill for the launcher's own update state and wraps it in own_section.
Node own_page(const Own& own) {
    Node block =
        std::visit(Overload{
                       [](const lanes::own::Checking&) {
                           return pulse_pill("> checking for the latest launcher");
                       },
                       [](const lanes::own::Applying& a) { return applying(a.text, a.pct); },
                       [](const lanes::own::Done&) { return waiting_pill(); },
                       [](const lanes::own::Failed& f) { return failed(f.text); },
                   },
                   own);
    return own_section(block);
}

void page(Node parent, const Lane& lane) {
    // `drawn` is the stage the area was last built from. From one Applying stage to the next only
    // `progress` is set, so the pill stays and takes the new text and width in place; any other
    // change redraws the area.
    ui::Cell<Stage> drawn(lane.stage.peek());
    ui::Cell<lanes::Applying> progress;
    // The effect depends only on lane.stage, because drawn is read with peek. progress is set
    // before drawn, so a newly built live pill reads the current values. Take Ready, then Applying
    // 10%, then Applying 20%. The first Applying sets progress and drawn, and the area redraws to
    // the live pill. The second sets only progress.
    ui::effect([stage = lane.stage, drawn, progress] {
        const Stage& now = stage.get();
        const auto* applying = std::get_if<lanes::Applying>(&now);
        if (applying)
            progress.set(*applying);
        if (!applying || !std::holds_alternative<lanes::Applying>(drawn.peek()))
            drawn.set(now);
    });
    // The builder reads drawn with get, so it rebuilds only when drawn is set and not on each
    // progress update.
    ui::dynamic_one(parent,
                    [lane, drawn, progress] { return action_area(lane, drawn.get(), progress); });
}

// Installing goes straight to lanes::apply with false and leaves any stage change to it. Launching
// shows Busy first.
void action(const Lane& lane, bool not_installed, bool watch) {
    if (not_installed) {
        lanes::apply(lane, false);
        return;
    }
    // Leaves Ready before the flow is queued, so the button is gone and cannot start it twice.
    lane.stage.set(lanes::Busy{lanes::launching_text});
    lanes::launch(lane, watch);
}

// Each button keeps its own copy of the id, so a click opens that lane's link no matter what is
// shown later.
Node links(const std::string& id) {
    Node site =
        el("button", {{"class", "link-square"}, {"title", "Website"}, {"aria-label", "Website"}},
           {ui::svg("svg", {{"viewBox", "0 0 24 24"}},
                    {ui::svg("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "9"}}),
                     ui::svg("path", {{"d", kGlobe}})})});
    Node community =
        el("button", {{"class", "link-square"}, {"title", "Discord"}, {"aria-label", "Discord"}},
           {ui::svg("svg", {{"class", "link-filled"}, {"viewBox", "0 0 24 24"}},
                    {ui::svg("path", {{"d", kCommunityMark}})})});
    ui::on_click(site, [id] { lanes::open(id, shell::Link::Site); });
    ui::on_click(community, [id] { lanes::open(id, shell::Link::Discord); });
    return el("div", {{"class", "page-links"}}, {site, community});
}

// The state text and the class are bound separately. A stage change rewrites only the text, a
// selection change only the class, and the button itself is never rebuilt.
Node entry(const Lane& lane, const ui::Cell<std::string>& selected_id) {
    Node button = el("button", {{"class", "entry"}},
                     {mark(lane.id),
                      el("span", {{"class", "entry-words"}},
                         {el("span", {{"class", "entry-name"}}, {text(lane.name)}),
                          el("span", {{"class", "entry-state"}}, {ui::text_of([stage = lane.stage] {
                                 return entry_state_text(stage.get());
                             })})})});
    ui::attr_of(button, "class", [selected_id, id = lane.id] {
        return selected_id.get() == id ? "entry entry-picked" : "entry";
    });
    // Selecting the lane already selected changes nothing, so its hero is not rebuilt (which
    // would restart its motion).
    ui::on_click(button, [selected_id, id = lane.id] {
        if (selected_id.peek() != id)
            selected_id.set(id);
    });
    return button;
}

Node library(const lanes::Signals& signals) {
    Node root = el("div", {{"class", "library"}});
    // Only lane_list is read in this closure. selected_id is passed to the entries, whose own
    // bindings follow it, so selecting does not rebuild the library.
    ui::dynamic(root, [lane_list = signals.lane_list, selected_id = signals.selected_id] {
        const std::vector<Lane> lanes = lane_list.get();
        // Games in first-seen order, without duplicates. Lanes with games A, B, A give group A and
        // then group B, and both A lanes go into the first group in list order.
        std::vector<std::string> games;
        for (const Lane& lane : lanes) {
            bool seen = false;
            for (const std::string& g : games)
                seen = seen || g == lane.game;
            if (!seen)
                games.push_back(lane.game);
        }
        std::vector<Node> groups;
        for (const std::string& game : games) {
            Node group =
                el("div", {{"class", "game"}}, {el("p", {{"class", "section"}}, {text(game)})});
            for (const Lane& lane : lanes) {
                if (lane.game == game)
                    ui::append(group, {entry(lane, selected_id)});
            }
            groups.push_back(group);
        }
        return groups;
    });
    return root;
}

// Reads own_state, selected_id and lane_list with get, so dynamic_one rebuilds the stage when any
// of them changes.
Node stage(const lanes::Signals& signals) {
    // Only the signals the stage chooses by are read here; each lane's stage is read by its own
    // action area, so a progress event never rebuilds the hero.
    const Own own = signals.own_state.get();
    if (!std::holds_alternative<lanes::own::Done>(own))
        return own_page(own);
    // A selected id that matches no lane falls through to own_page with Done, which is the bare
    // pulse.
    const std::string& selected = signals.selected_id.get();
    for (const Lane& lane : signals.lane_list.get()) {
        if (lane.id != selected)
            continue;
        if (lane.id == kCompanion)
            return brakkon_hero(lane);
        if (lane.id == kOrlune)
            return orlune_hero(lane);
        return plain_hero(lane);
    }
    return own_page(own);
}

// The close button is a sibling after the chrome header, not inside it. The stage is appended
// through dynamic_one after the rail.
Node frame(const lanes::Signals& signals) {
    Node close =
        el("button", {{"class", "chrome-close"}, {"aria-label", "Close"}},
           {ui::svg(
               "svg", {{"viewBox", "0 0 12 12"}},
               {ui::svg("line", {{"x1", "1.5"}, {"y1", "1.5"}, {"x2", "10.5"}, {"y2", "10.5"}}),
                ui::svg("line", {{"x1", "10.5"}, {"y1", "1.5"}, {"x2", "1.5"}, {"y2", "10.5"}})})});
    ui::on_click(close, [] { close_clicked(); });
    Node root = el("div", {{"class", "frame"}},
                   {el("header", {{"class", "chrome"}, {"data-kestrix-drag-region", ""}}), close,
                    rail(signals)});
    ui::dynamic_one(root, [signals] { return stage(signals); });
    return root;
}

// The style element goes in ahead of the frame, in the same append.
void mount(const lanes::Signals& signals, Node parent) {
    Node style = el("style", {}, {text(app_sheet())});
    ui::append(parent, {style, frame(signals)});
}

} // namespace view

namespace launcher {

// Mounts the screen into the document body.
void mount(const lanes::Signals& signals) {
    view::mount(signals, ui::doc().body());
}

} // namespace launcher
