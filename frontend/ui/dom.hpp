#pragma once
// The document the page draws into, and small builders over it.
//
//   ui::use_document(dom);                         // once: the real one or a ui::MemoryDom
//   ui::Node pill = ui::el("div", {{"class", "pill"}},
//                          {ui::el("p", {{"class", "ready"}}, {ui::text(line)})});
//   ui::Node icon = ui::svg("svg", {{"viewBox", "0 0 12 12"}}, {ui::svg("line", {...})});
//   ui::dynamic(parent, [=] { return view_for(stage.get()); });   // redrawn when stage is set
//   ui::Node label = ui::text_of([=] { return name.get(); });     // only the text changes
//   ui::attr_of(entry, "class", [=] { return picked() ? "entry entry-picked" : "entry"; });
//   ui::on_click(button, [=] { lanes::apply(lane, false); });
//
// Texts are always text nodes: nothing here parses markup, so a host's text can never become
// elements. Nodes made while an effect runs belong to that run: `dynamic` removes the previous
// run's nodes and every such node is released when its run is disposed.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct Node {
    std::uint32_t id = 0; // 0: no node
    explicit operator bool() const { return id != 0; }
    bool operator==(const Node&) const = default;
};

class Dom {
public:
    virtual ~Dom() = default;
    virtual Node create_element(std::string_view tag) = 0;
    virtual Node create_svg_element(std::string_view tag) = 0; // in the SVG namespace
    virtual Node create_text(std::string_view text) = 0;
    virtual Node create_anchor() = 0; // an empty comment marking a place among siblings
    virtual Node body() = 0;
    virtual void set_attribute(Node node, std::string_view name, std::string_view value) = 0;
    virtual void set_text(Node text_node, std::string_view text) = 0;
    virtual void append(Node parent, Node child) = 0;
    virtual void insert_before(Node parent, Node child, Node before) = 0;
    virtual void remove(Node node) = 0; // detaches from its parent; the node stays usable
    virtual void on_click(Node node, std::function<void()> handler) = 0;
    // Forgets the node (and its click handler); the handle must not be used afterwards.
    virtual void release(Node node) = 0;
};

void use_document(Dom* dom);
Dom& doc();

struct Attr {
    std::string_view name;
    std::string_view value;
};

Node el(std::string_view tag, std::initializer_list<Attr> attrs = {},
        std::initializer_list<Node> children = {});
Node svg(std::string_view tag, std::initializer_list<Attr> attrs = {},
         std::initializer_list<Node> children = {});
Node text(std::string_view content);
// Appends each child in order; returns the parent.
Node append(Node parent, std::initializer_list<Node> children);
Node append(Node parent, const std::vector<Node>& children);

// A text node whose content follows the cells `content` reads.
Node text_of(std::function<std::string()> content);
// An attribute that follows the cells `value` reads.
void attr_of(Node node, std::string name, std::function<std::string()> value);
// A click handler; it runs without subscribing to anything.
void on_click(Node node, std::function<void()> handler);

// Appends to `parent` a region redrawn whenever a cell read by `build` is set. `build` returns
// the region's top nodes (none, one or several), which are placed where the region stands.
void dynamic(Node parent, std::function<std::vector<Node>()> build);
void dynamic_one(Node parent, std::function<Node()> build);

} // namespace ui
