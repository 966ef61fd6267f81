// The page's entry: what it asks the host first and in which order, the first frame it draws,
// and the footer's version.
#include "fake_host.hpp"
#include "page/launcher.hpp"
#include "ui/memory_dom.hpp"

#include <gtest/gtest.h>

namespace {

class Page : public ::testing::Test {
protected:
    Page() { ui::use_document(&dom); }
    ~Page() override {
        launcher::unmount();
        ui::executor().reset();
        ui::use_document(nullptr);
    }
    ui::MemoryDom dom;
    frontend_testing::FakeHost host;
};

TEST_F(Page, ListensComeFirstThenSelfCheckThenTheVersionWhichTheFooterTakesOnlyAsText) {
    struct Case {
        bool answered;
        ui::Value value;
        std::string footer;
    };
    const std::vector<Case> cases = {
        {true, "0.3.6", "v0.3.6"}, {true, 36.0, ""},
        {true, ui::Null{}, ""},    {false, ui::Object{{"Chrome", "no"}}, ""},
        {false, "denied", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        launcher::unmount();
        host.calls.clear();
        launcher::main();
        // Mounted before any task ran: only the two registrations are out, and the screen shows
        // the checking pill, an empty library and an empty footer.
        EXPECT_EQ(host.log(),
                  (std::vector<std::string>{"listen:launcher-status", "listen:launcher-progress"}));
        ui::Node version = dom.first(dom.first(dom.body(), "foot"), "mono");
        ASSERT_TRUE(version);
        EXPECT_EQ(dom.text_content(version), "");
        EXPECT_EQ(dom.text_content(dom.first(dom.body(), "ready")),
                  "> checking for the latest launcher");
        EXPECT_EQ(dom.children(dom.first(dom.body(), "library")).size(), 0u);
        ui::executor().run();
        EXPECT_EQ(host.log(),
                  (std::vector<std::string>{"listen:launcher-status", "listen:launcher-progress",
                                            "invoke:self_check", "invoke:launcher_version"}));
        ASSERT_TRUE(c.answered ? host.answer("launcher_version", c.value)
                               : host.refuse("launcher_version", c.value));
        EXPECT_EQ(dom.text_content(version), c.footer);
    }
}

TEST_F(Page, TheMountedPageFollowsTheFlows) {
    launcher::main();
    ui::executor().run();
    ASSERT_TRUE(host.answer("self_check", ui::Object{{"state", "current"}}));
    ASSERT_TRUE(host.answer("launcher_version", "0.3.6"));
    ASSERT_TRUE(host.answer(
        "lineup",
        ui::Object{{"apps", ui::Array{ui::Object{{"id", "a"}, {"name", "<Alpha>"}, {"game", "G"}}}},
                   {"picked", "a"}}));
    ASSERT_TRUE(host.answer("check_app", ui::Object{{"state", "install"}, {"version", "1"}}));
    // Whatever the screen looks like, the lane's name, its state and the version reach it.
    std::string shown = dom.text_content(dom.body());
    EXPECT_NE(shown.find("<Alpha>"), std::string::npos);
    EXPECT_NE(shown.find("not installed"), std::string::npos);
    EXPECT_NE(shown.find("v0.3.6"), std::string::npos);
    host.emit("launcher-progress",
              ui::Object{{"payload", ui::Object{{"app", "a"}, {"got", 1}, {"total", 2}}}});
    shown = dom.text_content(dom.body());
    EXPECT_NE(shown.find("50%"), std::string::npos);
}

} // namespace
