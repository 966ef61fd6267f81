// The page's entry: what it asks the host first, and in which order.
#include "fake_host.hpp"
#include "page/launcher.hpp"
#include "ui/memory_dom.hpp"

#include <gtest/gtest.h>

namespace {

// Installs the in-memory document for each test. Teardown unmounts the page, resets queued tasks
// and uninstalls the document; host is declared last, so it is destroyed first.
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

// main registers both listeners and mounts the page synchronously. self_check and launcher_version
// are sent only once the executor runs.
TEST_F(Page, ListensComeFirstThenSelfCheckThenTheVersionAndTasksWaitForTheEntryToReturn) {
    launcher::main();
    EXPECT_EQ(host.log(),
              (std::vector<std::string>{"listen:launcher-status", "listen:launcher-progress"}));
    EXPECT_FALSE(dom.children(dom.body()).empty()); // mounted before any task ran
    ui::executor().run();
    EXPECT_EQ(host.log(),
              (std::vector<std::string>{"listen:launcher-status", "listen:launcher-progress",
                                        "invoke:self_check", "invoke:launcher_version"}));
}

// Only a text answer fills the cell, prefixed with "v". A number, null or a refusal leaves it
// empty.
TEST_F(Page, TheFooterVersionTakesOnlyText) {
    const std::vector<std::pair<ui::Value, std::string>> cases = {
        {ui::Value("0.3.6"), "v0.3.6"}, {ui::Value(3), ""}, {ui::Value(ui::Null{}), ""}};
    for (const auto& [answer, shown] : cases) {
        // A fresh cell per case, so an earlier answer cannot leak into the next check.
        ui::Cell<std::string> version_text{std::string{}};
        launcher::fetch_version(version_text);
        ui::executor().run();
        host.answer("launcher_version", answer);
        EXPECT_EQ(version_text.peek(), shown);
    }
    ui::Cell<std::string> refused{std::string{}};
    launcher::fetch_version(refused);
    ui::executor().run();
    host.refuse("launcher_version", "denied");
    EXPECT_EQ(refused.peek(), "");
}

TEST_F(Page, TheMountedPageFollowsTheFlows) {
    launcher::main();
    ui::executor().run();
    host.answer("self_check", ui::Object{{"state", "current"}});
    host.answer("launcher_version", "0.3.6");
    host.answer(
        "lineup",
        ui::Object{{"apps", ui::Array{ui::Object{{"id", "a"}, {"name", "<Alpha>"}, {"game", "G"}}}},
                   {"picked", "a"}});
    host.answer("check_app", ui::Object{{"state", "install"}, {"version", "1"}});
    // Whatever the screen looks like, the lane's name, its state and the version reach it.
    std::string shown = dom.text_content(dom.body());
    // The name is found in text content, so "<Alpha>" reaches the document as text.
    EXPECT_NE(shown.find("<Alpha>"), std::string::npos);
    EXPECT_NE(shown.find("not installed"), std::string::npos);
    EXPECT_NE(shown.find("v0.3.6"), std::string::npos);
    host.emit("launcher-progress",
              ui::Object{{"payload", ui::Object{{"app", "a"}, {"got", 1}, {"total", 2}}}});
    shown = dom.text_content(dom.body());
    EXPECT_NE(shown.find("50%"), std::string::npos);
}

} // namespace
