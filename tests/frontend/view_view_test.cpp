// The screen against the in-memory document and a fake host: the element tree for every state,
// the library's grouping, the clicks, and that redraws stay confined to what changed.
#include "fake_host.hpp"
#include "lanes/lanes.hpp"
#include "ui/memory_dom.hpp"
#include "ui/reactive.hpp"
#include "view/app_sheet.hpp"
#include "view/view.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using frontend_testing::FakeHost;
using lanes::Lane;
using lanes::Stage;

// Action area markup while a lane is still checking; the hero tests expect it right after the
// stage row opens.
constexpr const char* kChecking =
    "<div class=\"pill\"><p class=\"ready\">&gt; checking for the latest version</p>"
    "<div class=\"pulse\"></div></div>";
// Start of the link buttons' markup, cut inside the second icon's path data; it is only searched
// for as a substring, so the path data itself is never compared.
constexpr const char* kLinks =
    "<div class=\"page-links\">"
    "<button class=\"link-square\" title=\"Website\" aria-label=\"Website\">"
    "<svg viewBox=\"0 0 24 24\"><circle cx=\"12\" cy=\"12\" r=\"9\"></circle>"
    "<path d=\"M3 12h18M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9S9.5 5.6 "
    "12 3Z\"></path></svg></button>"
    "<button class=\"link-square\" title=\"Discord\" aria-label=\"Discord\">"
    "<svg class=\"link-filled\" viewBox=\"0 0 24 24\"><path d=\"";

// Builds a lane with the given id, name and game label, checking unless told otherwise; tests set
// a copy's stage after handing the lane to show and expect the screen to follow, so copies share
// one stage cell.
Lane lane(std::string id, std::string name, std::string game, Stage stage = lanes::Checking{}) {
    return Lane{std::move(id), std::move(name), std::move(game), ui::Cell<Stage>(std::move(stage))};
}

// The screen mounted on its own signals, so that a test can set any state directly.
class Screen : public ::testing::Test {
protected:
    // The document is installed before mounting, so every node the screen builds lands in dom;
    // mounting inside the root makes that root own every effect the screen creates.
    Screen() {
        ui::use_document(&dom);
        root = std::make_unique<ui::Root>();
        root->run([this] { view::mount(s, dom.body()); });
    }
    ~Screen() override {
        // The root goes first, while the document is still installed and the signals still exist,
        // so its effects and cleanups can reach both; the members are destroyed only after this
        // body.
        root.reset();
        ui::use_document(nullptr);
    }

    // The launcher's own state goes to Done last; until it is Done the stage stays on the
    // launcher's own page whatever is selected.
    void show(std::vector<Lane> list, std::string selected) {
        s.lane_list.set(std::move(list));
        s.selected_id.set(std::move(selected));
        s.own_state.set(lanes::own::Done{});
    }
    // Looked up by class on every call, so comparing two results tells whether the stage node was
    // replaced.
    ui::Node stage() { return dom.first(dom.body(), "stage"); }
    ui::Node stage_row() { return dom.first(dom.body(), "stage-row"); }
    // The action area: the first child of the hero's row.
    std::string action_area() { return dom.markup(dom.children(stage_row()).at(0)); }
    // Text of every node carrying the class, in tree order; with one lane shown the result has one
    // entry, with two lanes two.
    std::vector<std::string> texts(std::string_view cls) {
        std::vector<std::string> out;
        for (ui::Node n : dom.all(dom.body(), cls))
            out.push_back(dom.text_content(n));
        return out;
    }

    // Records each call the screen sends to the host; tests read calls, count and pending on it
    // and answer calls through it.
    FakeHost host;
    ui::MemoryDom dom;
    // The signals the screen is mounted on; tests set them directly instead of going through the
    // host.
    lanes::Signals s;
    std::unique_ptr<ui::Root> root;
};

TEST_F(Screen, FirstFrameHoldsTheSheetTheChromeTheRailAndTheCheckingPill) {
    std::vector<ui::Node> top = dom.children(dom.body());
    // With no lanes yet the body holds exactly two children: the style element and the frame.
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(dom.tag(top[0]), "style");
    ASSERT_EQ(dom.children(top[0]).size(), 1u);
    // The sheet is a single text node, so its rules stay text and are never parsed into elements.
    EXPECT_TRUE(dom.is_text(dom.children(top[0])[0]));
    EXPECT_EQ(dom.text_content(top[0]), view::app_sheet());

    // The library is empty because no lane has been set, and the stage shows the launcher's own
    // checking page with the stage-plain class.
    EXPECT_EQ(dom.markup(top[1]),
              "<div class=\"frame\">"
              "<header class=\"chrome\" data-kestrix-drag-region=\"\"></header>"
              "<button class=\"chrome-close\" aria-label=\"Close\"><svg viewBox=\"0 0 12 12\">"
              "<line x1=\"1.5\" y1=\"1.5\" x2=\"10.5\" y2=\"10.5\"></line>"
              "<line x1=\"10.5\" y1=\"1.5\" x2=\"1.5\" y2=\"10.5\"></line></svg></button>"
              "<aside class=\"rail\"><header class=\"masthead\">"
              "<img class=\"masthead-mark\" src=\"/logo/corvane-flame.png\" alt=\"\"></img>"
              "<div class=\"masthead-words\"><h1 class=\"house\">CORVANE</h1>"
              "<p class=\"house-eyebrow\">LAUNCHER</p></div></header>"
              "<div class=\"library\"></div>"
              "<footer class=\"foot\"><p class=\"quiet\">Corvane AB</p>"
              "<p class=\"quiet mono\"></p></footer></aside>"
              "<section class=\"stage stage-plain\"><div class=\"stage-block\">"
              "<div class=\"pill\"><p class=\"ready\">&gt; checking for the latest launcher</p>"
              "<div class=\"pulse\"></div></div></div></section></div>");
    // Every svg and line in the frame must carry the SVG flag, while the frame's own div must not.
    for (ui::Node n : dom.all_tags(dom.body(), "svg"))
        EXPECT_TRUE(dom.is_svg(n));
    for (ui::Node n : dom.all_tags(dom.body(), "line"))
        EXPECT_TRUE(dom.is_svg(n));
    EXPECT_FALSE(dom.is_svg(dom.first(dom.body(), "frame")));
}

// Walks the launcher's own states on one mounted screen; after each set the stage must hold
// exactly that state's block.
TEST_F(Screen, LauncherPageForEachOwnState) {
    struct Case {
        lanes::Own own;
        std::string block;
    };
    const std::vector<Case> cases = {
        {lanes::own::Applying{"> updating the launcher to 0.4.0", 0},
         "<div class=\"pill pill-wide\"><p class=\"ready\">&gt; updating the launcher to 0.4.0</p>"
         "<div class=\"bar\"><div class=\"bar-fill\" style=\"width: 0%\"></div></div></div>"},
        {lanes::own::Applying{"> the launcher 0.4.0 is installing, this window closes itself", 100},
         "<div class=\"pill pill-wide\"><p class=\"ready\">&gt; the launcher 0.4.0 is installing, "
         "this window closes itself</p><div class=\"bar\"><div class=\"bar-fill\" "
         "style=\"width: 100%\"></div></div></div>"},
        {lanes::own::Failed{"the kestrix refused in an unrecognisable shape"},
         "<div class=\"pill\"><p class=\"bad\">The launcher hit a wall</p>"
         "<p class=\"quiet\">the kestrix refused in an unrecognisable shape</p></div>"},
        // Done with no lanes at all: nothing to select, so the waiting pill.
        {lanes::own::Done{}, "<div class=\"pill\"><div class=\"pulse\"></div></div>"},
        {lanes::own::Checking{},
         "<div class=\"pill\"><p class=\"ready\">&gt; checking for the latest launcher</p>"
         "<div class=\"pulse\"></div></div>"},
    };
    // Applying shows its line and a bar whose width is its percent, so 0 gives width: 0% and 100
    // gives width: 100%; Failed shows a fixed heading over the reason.
    for (const Case& c : cases) {
        s.own_state.set(c.own);
        EXPECT_EQ(dom.markup(stage()), "<section class=\"stage stage-plain\"><div class=\"stage-"
                                       "block\">" +
                                           c.block + "</div></section>");
    }
    // No lane was ever set, so the library drew no game group for any of these states.
    EXPECT_TRUE(dom.all(dom.body(), "game").empty());
}

TEST_F(Screen, EntryTextAndActionAreaForEachStage) {
    struct Case {
        Stage stage;
        std::string entry;
        std::string area;
    };
    // By position Ready holds a version, a not-installed flag, a third flag and an offline flag:
    // the second beats the fourth and gives INSTALL, the fourth alone gives the offline LAUNCH
    // line, and with the second and fourth clear the line reads up to date; Applying's third field
    // picks updating over installing.
    const std::vector<Case> cases = {
        {lanes::Checking{}, "checking", kChecking},
        {lanes::Ready{"1.2.0", true, false, false}, "not installed",
         "<div class=\"action-row\"><button class=\"play-big\">INSTALL</button>"
         "<p class=\"quiet mono\">not installed yet</p></div>"},
        // not_installed wins over offline.
        {lanes::Ready{"1.2.0", true, false, true}, "not installed",
         "<div class=\"action-row\"><button class=\"play-big\">INSTALL</button>"
         "<p class=\"quiet mono\">not installed yet</p></div>"},
        {lanes::Ready{"1.2.0", false, false, true}, "v1.2.0, offline",
         "<div class=\"action-row\"><button class=\"play-big\">LAUNCH</button>"
         "<p class=\"quiet mono\">v1.2.0, offline: the update address did not answer</p></div>"},
        {lanes::Ready{"1.2.0", false, true, false}, "v1.2.0",
         "<div class=\"action-row\"><button class=\"play-big\">LAUNCH</button>"
         "<p class=\"quiet mono\">v1.2.0, up to date</p></div>"},
        {lanes::Applying{"> preparing", 0, false}, "installing, 0%",
         "<div class=\"pill pill-wide\"><p class=\"ready\">&gt; preparing</p><div class=\"bar\">"
         "<div class=\"bar-fill\" style=\"width: 0%\"></div></div></div>"},
        {lanes::Applying{"> downloading the update, 37%", 37, true}, "updating, 37%",
         "<div class=\"pill pill-wide\"><p class=\"ready\">&gt; downloading the update, 37%</p>"
         "<div class=\"bar\"><div class=\"bar-fill\" style=\"width: 37%\"></div></div></div>"},
        {lanes::Busy{"> watching 1.2.0's first run (12s)"}, "starting",
         "<div class=\"pill\"><p class=\"ready\">&gt; watching 1.2.0's first run (12s)</p>"
         "<div class=\"pulse\"></div></div>"},
        {lanes::Restored{"the new version failed its first run; Skarnet 1.1.0 was restored and is "
                         "running"},
         "restored",
         "<div class=\"pill\"><p class=\"done\">the new version failed its first run; Skarnet "
         "1.1.0 was restored and is running</p><p class=\"quiet\">You can close this window.</p>"
         "</div>"},
        {lanes::Failed{"the release server answered 503"}, "needs a look",
         "<div class=\"pill\"><p class=\"bad\">The launcher hit a wall</p>"
         "<p class=\"quiet\">the release server answered 503</p></div>"},
    };
    // The lane is copied into show, yet setting l.stage below changes the screen, because the copy
    // shares its stage cell.
    Lane l = lane("companion", "Skarnet", "BRAKKON");
    show({l}, "companion");
    for (const Case& c : cases) {
        // Each stage must reach both the entry's state text in the library and the action area in
        // the hero.
        l.stage.set(c.stage);
        EXPECT_EQ(texts("entry-state"), std::vector<std::string>{c.entry});
        EXPECT_EQ(action_area(), c.area);
    }
}

// Groups by exact game label: a label differing only in case forms its own group, groups follow
// the order in which their label first appears, and each keeps its lanes in list order, so the
// fourth lane joins the first group.
TEST_F(Screen, LibraryGroupsByExactGameLabelInListOrder) {
    show({lane("companion", "Skarnet", "BRAKKON"), lane("orlune", "Orlune", "DUNMERE"),
          lane("third", "Third", "Brakkon"), lane("fourth", "Fourth", "BRAKKON")},
         "");
    std::vector<ui::Node> groups = dom.all(dom.body(), "game");
    ASSERT_EQ(groups.size(), 3u);
    std::vector<std::vector<std::string>> shown;
    for (ui::Node g : groups) {
        std::vector<std::string> row{dom.text_content(dom.first(g, "section"))};
        for (ui::Node e : dom.all(g, "entry-name"))
            row.push_back(dom.text_content(e));
        shown.push_back(row);
    }
    EXPECT_EQ(shown,
              (std::vector<std::vector<std::string>>{
                  {"BRAKKON", "Skarnet", "Fourth"}, {"DUNMERE", "Orlune"}, {"Brakkon", "Third"}}));

    std::vector<ui::Node> marks = dom.all(dom.body(), "entry-mark");
    ASSERT_EQ(marks.size(), 4u);
    // The lane with id companion gets an image mark, the orlune lane the coin image, and lanes
    // with no mark of their own an empty span.
    EXPECT_EQ(dom.markup(marks[0]),
              "<img class=\"entry-mark\" src=\"/logo/skarnet-mark.png\" alt=\"\"></img>");
    // In tree order: Skarnet and Fourth, then Orlune, then Third.
    EXPECT_EQ(dom.markup(marks[1]), "<span class=\"entry-mark\"></span>");
    EXPECT_EQ(dom.markup(marks[2]), "<img class=\"entry-mark entry-mark-coin\" "
                                    "src=\"/logo/orlune-medallion.png\" alt=\"\"></img>");
    EXPECT_EQ(dom.markup(marks[3]), "<span class=\"entry-mark\"></span>");
    // A full entry: the mark, then name and state inside one words span, all within a button.
    EXPECT_EQ(dom.markup(dom.first(groups[1], "entry")),
              "<button class=\"entry\"><img class=\"entry-mark entry-mark-coin\" "
              "src=\"/logo/orlune-medallion.png\" alt=\"\"></img><span class=\"entry-words\">"
              "<span class=\"entry-name\">Orlune</span><span class=\"entry-state\">checking</span>"
              "</span></button>");
}

// Id, name and game label all hold markup; each must stay text wherever it is shown.
TEST_F(Screen, HostTextsStayText) {
    show({lane("x<b>", "<img src=x>", "<i>game</i>")}, "x<b>");
    // The game label produced no i element inside its group.
    EXPECT_TRUE(dom.all_tags(dom.first(dom.body(), "game"), "i").empty());
    EXPECT_EQ(dom.markup(dom.first(dom.body(), "section")),
              "<p class=\"section\">&lt;i&gt;game&lt;/i&gt;</p>");
    // text_content returns the name unescaped, which shows the hero stored it as one text value.
    EXPECT_EQ(dom.text_content(dom.first(stage(), "stage-name")), "<img src=x>");
}

// Three lanes cover the two heroes with scenes of their own and one plain hero.
TEST_F(Screen, HeroForEachCompanion) {
    show({lane("companion", "Skarnet", "BRAKKON"), lane("orlune", "Orlune", "DUNMERE"),
          lane("other", "Other App", "ELSEWHERE")},
         "companion");
    std::string links_prefix = kLinks;
    // Only the part before the link buttons is compared exactly; the links are checked by their
    // opening and the hero's end by its suffix.
    std::string brakkon = dom.markup(stage());
    EXPECT_EQ(
        brakkon.substr(0, brakkon.find("<div class=\"page-links\">")),
        "<section class=\"stage stage-brakkon\">"
        "<div class=\"brakkon-scene\" aria-hidden=\"true\"><div class=\"brakkon-stack\">"
        "<div class=\"brakkon-plane brakkon-map\">"
        "<img src=\"/backgrounds/brakkon-stack-map.jpg\" alt=\"\"></img>"
        "<div class=\"brakkon-side brakkon-side-front\"></div>"
        "<div class=\"brakkon-side brakkon-side-right\"></div>"
        "<div class=\"brakkon-side brakkon-side-back\"></div>"
        "<div class=\"brakkon-side brakkon-side-left\"></div>"
        "<i class=\"brakkon-edge brakkon-edge-a\"></i><i class=\"brakkon-edge brakkon-edge-b\"></i>"
        "<i class=\"brakkon-edge brakkon-edge-c\"></i><i class=\"brakkon-edge brakkon-edge-d\"></i>"
        "</div><div class=\"brakkon-plane brakkon-dots\">"
        "<img src=\"/backgrounds/brakkon-stack-census.png\" alt=\"\"></img>"
        "<div class=\"brakkon-outline\"></div></div>"
        "<div class=\"brakkon-plane brakkon-heat\">"
        "<img src=\"/backgrounds/brakkon-stack-heat.png\" alt=\"\"></img>"
        "<div class=\"brakkon-outline\"></div></div></div></div>"
        "<p class=\"brakkon-caption\"><span>EU #1</span><span>3500 m</span>"
        "<span>every node, sulfur as heat</span></p>"
        "<div class=\"stage-block\"><p class=\"brakkon-eyebrow\">For Brakkon</p>"
        "<img class=\"stage-wordmark\" src=\"/logo/skarnet-wordmark.png\" alt=\"SKARNET\"></img>"
        "<p class=\"stage-sub\">Companion for Brakkon+ and servers with SknLink. Game events, "
        "node heatmap, player tracking and more.</p><div class=\"stage-row\">" +
            std::string(kChecking));
    EXPECT_NE(brakkon.find(links_prefix), std::string::npos);
    // The links close the hero: its markup ends with the last link button and the divs around it.
    EXPECT_TRUE(brakkon.ends_with("\"></path></svg></button></div></div></div></section>"));

    // Changing the selection swaps in the orlune hero, whose art is the same image its library
    // entry uses as its coin mark.
    s.selected_id.set("orlune");
    std::string orlune = dom.markup(stage());
    EXPECT_EQ(orlune.substr(0, orlune.find("<div class=\"page-links\">")),
              "<section class=\"stage stage-orlune\">"
              "<img class=\"orlune-art\" src=\"/logo/orlune-medallion.png\" alt=\"\"></img>"
              "<div class=\"stage-block\"><p class=\"orlune-eyebrow\">For Dunmere</p>"
              "<h2 class=\"orlune-wordmark\">Orlune</h2><p class=\"stage-sub\">The companion and "
              "addon for Dunmere's auction house. Flips, resells, investments and more.</p>"
              "<div class=\"stage-row\">" +
                  std::string(kChecking));

    // A lane with no hero of its own gets the bare stage class, its name as a heading, and still
    // the same links.
    s.selected_id.set("other");
    std::string plain = dom.markup(stage());
    EXPECT_EQ(plain.substr(0, plain.find("<div class=\"page-links\">")),
              "<section class=\"stage\"><div class=\"stage-block\"><h2 class=\"stage-name\">Other "
              "App</h2><div class=\"stage-row\">" +
                  std::string(kChecking));
    EXPECT_NE(plain.find(links_prefix), std::string::npos);

    // The community mark is one filled path in the icon box.
    ui::Node filled = dom.first(stage(), "link-filled");
    // The second link's icon is flagged SVG, as every drawn icon must be.
    ASSERT_TRUE(dom.is_svg(filled));
    ASSERT_EQ(dom.children(filled).size(), 1u);
    EXPECT_EQ(dom.tag(dom.children(filled)[0]), "path");
}

TEST_F(Screen, SelectionNamingNoLaneShowsTheWaitingPillAndPicksNothing) {
    // The selected id matches no lane, so with the launcher done nothing is selected.
    show({lane("companion", "Skarnet", "BRAKKON")}, "gone");
    EXPECT_EQ(dom.markup(stage()),
              "<section class=\"stage stage-plain\"><div class=\"stage-block\">"
              "<div class=\"pill\"><div class=\"pulse\"></div></div></div></section>");
    // No entry carries the picked class, since none matches the selection.
    EXPECT_TRUE(dom.all(dom.body(), "entry-picked").empty());
    // Until the launcher is done the stage stays on its own page, whatever is selected.
    s.selected_id.set("companion");
    // Own state goes back to Checking after selecting a real lane, and the stage must stay on the
    // launcher's page.
    s.own_state.set(lanes::own::Checking{});
    EXPECT_TRUE(dom.all(dom.body(), "stage-brakkon").empty());
}

// Selecting is local to the screen: the classes and the hero follow the click while the host's
// call log stays as it was.
TEST_F(Screen, EntryClickSelectsWithoutAskingTheHost) {
    show({lane("companion", "Skarnet", "BRAKKON"), lane("orlune", "Orlune", "DUNMERE")},
         "companion");
    std::vector<ui::Node> entries = dom.all(dom.body(), "entry");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(dom.attribute(entries[0], "class"), "entry entry-picked");
    EXPECT_EQ(dom.attribute(entries[1], "class"), "entry");
    // Calls recorded so far; the clicks below must add none.
    const std::size_t calls = host.calls.size();

    ui::Node hero = stage();
    ASSERT_TRUE(dom.click(entries[0])); // already selected: the same hero stays
    EXPECT_EQ(stage(), hero);

    ASSERT_TRUE(dom.click(entries[1]));
    EXPECT_EQ(s.selected_id.peek(), "orlune");
    EXPECT_EQ(dom.attribute(entries[0], "class"), "entry");
    EXPECT_EQ(dom.attribute(entries[1], "class"), "entry entry-picked");
    // The hero switched to the orlune scene, shown by the stage's class.
    EXPECT_EQ(dom.attribute(stage(), "class"), "stage stage-orlune");
    EXPECT_EQ(host.calls.size(), calls);
}

TEST_F(Screen, InstallClickStartsTheApplyAtOnce) {
    // Second Ready field true is the install case.
    Lane l = lane("orlune", "Orlune", "DUNMERE", lanes::Ready{"2.0.0", true, false, false});
    show({l}, "orlune");
    // Clicking INSTALL moves the lane to Applying at once, at 0% with the preparing line, and
    // removes the button, before the host has been asked.
    ASSERT_TRUE(dom.click(dom.first(stage(), "play-big")));
    EXPECT_EQ(texts("entry-state"), std::vector<std::string>{"installing, 0%"});
    EXPECT_EQ(dom.text_content(dom.first(stage(), "ready")), "> preparing");
    EXPECT_TRUE(dom.all(stage(), "play-big").empty());
    // The apply_update request is sent only when the executor turns.
    ui::executor().run();
    // pending gives the index into calls of the waiting request, which must be non-negative before
    // it is used as an index below.
    ASSERT_GE(host.pending("apply_update"), 0);
    EXPECT_EQ(host.calls[host.pending("apply_update")].args,
              ui::Value(ui::Object{{"companion", "orlune"}}));
}

TEST_F(Screen, LaunchClickShowsLaunchingBeforeTheHostAnswers) {
    // Runs once with Ready's third field false and once true; that field comes back as ask.watch
    // in the launch request.
    for (bool watch : {false, true}) {
        Lane l =
            lane("companion", "Skarnet", "BRAKKON", lanes::Ready{"1.2.0", false, watch, false});
        // show replaces the lane list, so the second round starts from a fresh lane.
        show({l}, "companion");
        const std::size_t before = host.count("launch");
        ASSERT_TRUE(dom.click(dom.first(stage(), "play-big")));
        // Before the executor turns, nothing has been sent yet, yet the screen already moved on.
        EXPECT_EQ(host.count("launch"), before);
        // The hero already shows the launching line and the entry reads starting, though no launch
        // has been sent.
        EXPECT_EQ(dom.text_content(dom.first(stage(), "ready")), "> launching");
        EXPECT_EQ(texts("entry-state"), std::vector<std::string>{"starting"});
        EXPECT_TRUE(dom.all(stage(), "play-big").empty());
        ui::executor().run();
        // One click sends exactly one launch request once the executor has turned.
        ASSERT_EQ(host.count("launch"), before + 1);
        EXPECT_EQ(host.calls.back().args,
                  ui::Value(ui::Object{{"companion", "companion"},
                                       {"ask", ui::Object{{"watch", watch}}}}));
    }
}

// The name a screen reader announces for a button: its aria-label, else its text, else its
// title. The cross and the link icons are drawn, so only a label can name those buttons.
std::string accessible_name(const ui::MemoryDom& dom, ui::Node button) {
    // Tries the aria-label, then the text, then the title, and returns the first holding a
    // character other than space, tab or newline; the text is always present, so the title counts
    // only when the label is missing or blank and the text is blank.
    for (std::optional<std::string> name :
         {dom.attribute(button, "aria-label"), std::optional(dom.text_content(button)),
          dom.attribute(button, "title")}) {
        if (name && name->find_first_not_of(" \t\n") != std::string::npos)
            return *name;
    }
    // A button with no usable name yields an empty string, which would stand out in the expected
    // list.
    return "";
}

TEST_F(Screen, EveryButtonHasANameAndTheCloseButtonKeepsItsOneChild) {
    show({lane("companion", "Skarnet", "BRAKKON", lanes::Ready{"1.5.0", false, false, false}),
          lane("orlune", "Orlune", "DUNMERE")},
         "companion");
    std::vector<std::string> names;
    for (ui::Node button : dom.all_tags(dom.body(), "button"))
        names.push_back(accessible_name(dom, button));
    // Entries carry no label, so each name is the entry's name and state text run together; LAUNCH
    // is its text, and the drawn buttons are named only by their labels.
    EXPECT_EQ(names, (std::vector<std::string>{"Close", "Skarnetv1.5.0", "Orlunechecking", "LAUNCH",
                                               "Website", "Discord"}));
    const ui::Node close = dom.first(dom.body(), "chrome-close");
    ASSERT_EQ(dom.children(close).size(), 1u);
    EXPECT_EQ(dom.tag(dom.children(close)[0]), "svg");
    // attribute returns an empty optional when the attribute is absent, so this checks that no
    // title was set at all.
    EXPECT_FALSE(dom.attribute(close, "title")); // nothing visible changes: no tooltip
}

TEST_F(Screen, LinkAndCloseClicksAskTheHostAndChangeNothing) {
    show({lane("orlune", "Orlune", "DUNMERE")}, "orlune");
    // The two link buttons sit in the hero; each click is expected to reach the host.
    std::vector<ui::Node> buttons = dom.all(stage(), "link-square");
    ASSERT_EQ(buttons.size(), 2u);
    // Markup before any click, compared at the end to show the clicks drew nothing.
    const std::string before = dom.markup(dom.body());
    for (int round = 0; round < 2; ++round) { // each click opens again
        ASSERT_TRUE(dom.click(buttons[0]));
        ASSERT_TRUE(dom.click(buttons[1]));
    }
    ASSERT_TRUE(dom.click(dom.first(dom.body(), "chrome-close")));
    // Link and close requests are sent only when the executor turns.
    ui::executor().run();
    std::vector<ui::Value> opened;
    for (const auto& c : host.calls) {
        if (c.name == "open_link")
            opened.push_back(c.args);
    }
    const ui::Value site = ui::Object{{"companion", "orlune"}, {"link", "site"}};
    const ui::Value discord = ui::Object{{"companion", "orlune"}, {"link", "discord"}};
    // One open_link per click, in click order, each naming the lane and the link; repeated clicks
    // are not merged.
    EXPECT_EQ(opened, (std::vector<ui::Value>{site, discord, site, discord}));
    EXPECT_EQ(host.count("close_window"), 1u);
    // The last request is the close, sent with an empty object.
    EXPECT_EQ(host.calls.back().args, ui::Value(ui::Object{}));
    // Answering the waiting close request with null must succeed.
    ASSERT_TRUE(host.answer("close_window", ui::Null{}));
    // Neither the link clicks nor the close or its answer changed the drawn document.
    EXPECT_EQ(dom.markup(dom.body()), before);
}

TEST_F(Screen, ProgressUpdatesThePillInPlaceAndRedrawsNothingElse) {
    Lane skarnet =
        lane("companion", "Skarnet", "BRAKKON", lanes::Applying{"> preparing", 0, false});
    show({skarnet, lane("orlune", "Orlune", "DUNMERE")}, "companion");
    const ui::Node hero = stage();
    const ui::Node wordmark = dom.first(hero, "stage-wordmark");
    const ui::Node links = dom.first(hero, "page-links");
    const std::vector<ui::Node> entries = dom.all(dom.body(), "entry");
    const ui::Node pill = dom.first(hero, "pill");
    const ui::Node fill = dom.first(hero, "bar-fill");
    const ui::Node line = dom.first(hero, "ready");
    // Node count before any progress; each step must leave it unchanged.
    const std::size_t live = dom.live();
    int stage_sets = 0;
    // An extra effect in the same root counts how often the lane's stage cell is set: once at
    // creation, then once for each set.
    root->run([&] {
        // The capture copies the cell, and the copy still tracks the lane's stage since copies
        // share the cell.
        ui::effect([&stage_sets, cell = skarnet.stage] {
            (void)cell.get();
            ++stage_sets;
        });
    });
    // Sends a progress event for the lane with id companion, got bytes out of a total of 1024.
    auto chunk = [&](double got) {
        lanes::on_progress(s.lane_list, ui::Object{{"payload", ui::Object{{"app", "companion"},
                                                                          {"got", got},
                                                                          {"total", 1024.0}}}});
    };

    // Each new percent reaches the same pill, line and fill, so the fill's width can ease to it.
    struct Step {
        double got;
        std::string area;
        std::string entry;
    };
    // 512 of 1024 is 50% and 768 is 75%; the line names the lane, and the entry reads installing
    // because Applying's third field is false.
    const std::vector<Step> steps = {
        {512.0,
         "<div class=\"pill pill-wide\"><p class=\"ready\">&gt; downloading Skarnet, 50%</p>"
         "<div class=\"bar\"><div class=\"bar-fill\" style=\"width: 50%\"></div></div></div>",
         "installing, 50%"},
        {768.0,
         "<div class=\"pill pill-wide\"><p class=\"ready\">&gt; downloading Skarnet, 75%</p>"
         "<div class=\"bar\"><div class=\"bar-fill\" style=\"width: 75%\"></div></div></div>",
         "installing, 75%"},
    };
    for (const Step& step : steps) {
        chunk(step.got);
        EXPECT_EQ(action_area(), step.area);
        // The second lane still reads checking, untouched by the first lane's progress.
        EXPECT_EQ(texts("entry-state"), (std::vector<std::string>{step.entry, "checking"}));
        EXPECT_EQ(dom.first(hero, "pill"), pill);
        EXPECT_EQ(dom.first(hero, "bar-fill"), fill);
        EXPECT_EQ(dom.first(hero, "ready"), line);
        EXPECT_EQ(dom.live(), live); // nothing made, nothing left behind
        EXPECT_EQ(stage(), hero);
        EXPECT_EQ(dom.first(hero, "stage-wordmark"), wordmark);
        EXPECT_EQ(dom.first(hero, "page-links"), links);
        // The library entries are the same nodes in the same order, so no entry was rebuilt
        // either.
        EXPECT_EQ(dom.all(dom.body(), "entry"), entries);
    }
    // One creation run plus one set per step: 1 + 2 = 3.
    EXPECT_EQ(stage_sets, 3);

    // A chunk that leaves the whole percent as it was sets nothing at all.
    chunk(769.0);
    // 769 of 1024 is about 75.1%, so the whole percent stays 75 and the count stays at 3.
    EXPECT_EQ(stage_sets, 3);

    // Leaving the progress stage draws the next block in its place, and the pill is released.
    skarnet.stage.set(lanes::Failed{"the download was cut short"});
    // After Failed, neither the fill nor the pill exists in the document any more: the progress
    // block was released, not merely hidden.
    EXPECT_FALSE(dom.exists(fill));
    EXPECT_FALSE(dom.exists(pill));
    // The action area now holds the Failed block with the new reason.
    EXPECT_EQ(action_area(), "<div class=\"pill\"><p class=\"bad\">The launcher hit a wall</p>"
                             "<p class=\"quiet\">the download was cut short</p></div>");
}

} // namespace
