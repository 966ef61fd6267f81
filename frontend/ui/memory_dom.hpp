#pragma once
// An in-memory document for native tests: elements (HTML or SVG namespace), attributes, text
// nodes, comments (the anchors of redrawn regions) and click handlers.
//
//   ui::MemoryDom dom;
//   ui::use_document(&dom);
//   ... build or mount a view ...
//   ui::Node pill = dom.first(dom.body(), "pill");   // first element with that class word
//   EXPECT_EQ(dom.text_content(pill), "> launching");
//   EXPECT_EQ(dom.markup(pill), "<div class=\"pill\"><p class=\"ready\">...</p>...</div>");
//   dom.click(button);
//
// `markup` writes elements as tags with their attributes in the order set, texts escaped and
// comments left out; SVG elements carry no prefix, test them with `is_svg`.
#include "ui/dom.hpp"

#include <map>
#include <optional>
#include <utility>

namespace ui {

class MemoryDom : public Dom {
public:
    MemoryDom();

    Node create_element(std::string_view tag) override;
    Node create_svg_element(std::string_view tag) override;
    Node create_text(std::string_view text) override;
    Node create_anchor() override;
    Node body() override { return body_; }
    void set_attribute(Node node, std::string_view name, std::string_view value) override;
    void set_text(Node text_node, std::string_view text) override;
    void append(Node parent, Node child) override;
    void insert_before(Node parent, Node child, Node before) override;
    void remove(Node node) override;
    void on_click(Node node, std::function<void()> handler) override;
    void release(Node node) override;

    // Inspection.
    bool exists(Node node) const { return nodes_.count(node.id) != 0; }
    bool is_element(Node node) const;
    bool is_text(Node node) const;
    bool is_svg(Node node) const;
    std::string tag(Node node) const;
    std::optional<std::string> attribute(Node node, std::string_view name) const;
    std::vector<std::pair<std::string, std::string>> attributes(Node node) const;
    Node parent(Node node) const;
    // Element and text children, in order; comments are left out.
    std::vector<Node> children(Node node) const;
    std::string text_content(Node node) const;
    std::string markup(Node node) const;
    // Elements under `root` (itself included) whose class attribute holds `class_word`.
    std::vector<Node> all(Node root, std::string_view class_word) const;
    Node first(Node root, std::string_view class_word) const;
    std::vector<Node> all_tags(Node root, std::string_view tag) const;
    bool has_click(Node node) const;
    // Calls the node's click handler; false when it has none.
    bool click(Node node);
    // How many nodes are alive (made and not released), the body included.
    std::size_t live() const { return nodes_.size(); }

private:
    enum class Kind { Element, Text, Comment };
    struct Item {
        Kind kind = Kind::Element;
        bool svg = false;
        std::string tag;
        std::vector<std::pair<std::string, std::string>> attrs;
        std::string text;
        std::uint32_t parent = 0;
        std::vector<std::uint32_t> children;
        std::function<void()> click;
    };
    Node make(Item item);
    Item& at(Node node);
    const Item* find(Node node) const;
    void detach(std::uint32_t id);
    void collect(std::uint32_t id, std::string_view word, bool by_tag,
                 std::vector<Node>& out) const;

    std::map<std::uint32_t, Item> nodes_;
    std::uint32_t next_ = 1;
    Node body_;
};

} // namespace ui
