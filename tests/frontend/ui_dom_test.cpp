// Building the document from the reactive layer, against the in-memory document.
#include "ui/dom.hpp"
#include "ui/memory_dom.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Ui : public ::testing::Test {
protected:
    Ui() { ui::use_document(&dom); }
    // Resetting the executor comes before detaching the document, so any task still queued or
    // parked is dropped while this test's document is installed and none carries into the next
    // test.
    ~Ui() override {
        ui::executor().reset();
        ui::use_document(nullptr);
    }
    ui::MemoryDom dom;
};

TEST_F(Ui, BuildsElementsSvgAndTextNodes) {
    ui::Root root;
    root.run([&] {
        // ui::svg flags the node it makes as SVG and ui::el does not; the checks below read that
        // flag child by child.
        ui::Node n = ui::el("div", {{"class", "pill"}},
                            {ui::el("p", {{"class", "ready"}}, {ui::text("<b>host & text</b>")}),
                             ui::svg("svg", {{"viewBox", "0 0 12 12"}}, {ui::svg("line")})});
        dom.append(dom.body(), n);
    });
    ui::Node pill = dom.first(dom.body(), "pill");
    ASSERT_TRUE(pill);
    // The host string comes out with its angle brackets and ampersand escaped, which shows it was
    // stored as text and never parsed as markup.
    EXPECT_EQ(dom.markup(pill),
              "<div class=\"pill\"><p class=\"ready\">&lt;b&gt;host &amp; "
              "text&lt;/b&gt;</p><svg viewBox=\"0 0 12 12\"><line></line></svg></div>");
    auto kids = dom.children(pill);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_FALSE(dom.is_svg(kids[0]));
    EXPECT_TRUE(dom.is_svg(kids[1]));
    // The nested line was also made with ui::svg, so it carries the flag too, while the plain
    // paragraph beside it does not.
    EXPECT_TRUE(dom.is_svg(dom.children(kids[1])[0]));
    // The host's text stays one text node, never elements.
    auto p_kids = dom.children(kids[0]);
    ASSERT_EQ(p_kids.size(), 1u);
    EXPECT_TRUE(dom.is_text(p_kids[0]));
}

TEST_F(Ui, DynamicRegionReplacesOnlyItsOwnNodesInPlaceAndReleasesThem) {
    ui::Root root;
    ui::Cell<int> count(1);
    ui::Cell<std::string> label("a");
    ui::Node list;
    root.run([&] {
        list = ui::el("ul", {}, {ui::el("li", {{"class", "head"}})});
        // The region's items sit between the head and the tail; the builder reads count, so
        // setting count rebuilds only these items and leaves both neighbours where they are.
        ui::dynamic(list, [&] {
            std::vector<ui::Node> items;
            for (int i = 0; i < count.get(); ++i)
                items.push_back(ui::el("li", {{"class", "item"}}, {ui::text(std::to_string(i))}));
            return items;
        });
        ui::append(list,
                   {ui::el("li", {{"class", "tail"}}, {ui::text_of([&] { return label.get(); })})});
        dom.append(dom.body(), list);
    });
    // Node count before any change: ul, head, one item and its text, tail and its text.
    std::size_t base = dom.live();
    count.set(3);
    EXPECT_EQ(dom.text_content(list), "012a");
    EXPECT_EQ(dom.live(), base + 4); // two more items, each with its text
    ui::Node tail = dom.first(list, "tail");
    label.set("b"); // only the text changes; the region is not redrawn
    EXPECT_EQ(dom.text_content(list), "012b");
    // The tail is the same node object as before, so setting the label rewrote its text without
    // rebuilding the list.
    EXPECT_EQ(dom.first(list, "tail"), tail);
    count.set(0);
    EXPECT_EQ(dom.text_content(list), "b");
    // Going from three items to none releases three items and their three text nodes, six in all:
    // base + 4 - 6 = base - 2.
    EXPECT_EQ(dom.live(), base - 2);
}

TEST_F(Ui, AttributesFollowCellsAndClicksRunUntracked) {
    ui::Root root;
    ui::Cell<std::string> selected("x");
    int redraws = 0;
    ui::Node button;
    root.run([&] {
        ui::dynamic_one(dom.body(), [&] {
            ++redraws;
            button = ui::el("button");
            // attr_of reads selected in its own effect, so a change rewrites only the class
            // attribute and the region around the button is not rebuilt.
            ui::attr_of(button, "class",
                        [&] { return selected.get() == "y" ? "entry entry-picked" : "entry"; });
            // The handler reads and sets selected only when clicked; that read subscribes nothing,
            // so each click moves the class between the two values and nothing else.
            ui::on_click(button, [&] { selected.set(selected.get() == "y" ? "x" : "y"); });
            return button;
        });
    });
    EXPECT_EQ(dom.attribute(button, "class"), "entry");
    EXPECT_TRUE(dom.click(button));
    EXPECT_EQ(dom.attribute(button, "class"), "entry entry-picked");
    EXPECT_TRUE(dom.click(button));
    EXPECT_EQ(dom.attribute(button, "class"), "entry");
    // The one redraw is the first build; both selection changes reached only the attribute.
    EXPECT_EQ(redraws, 1);
}

} // namespace
