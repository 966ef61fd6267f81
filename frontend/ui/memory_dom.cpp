/*
 * Keeps every node as an Item in a map keyed by id, with ids handed out from 1 upward so that 0
 * can mean no node. Tree links are stored twice, as the child's parent id and as the parent's
 * ordered list of child ids. detach is the one place that undoes both, and append, insert_before,
 * remove and release all go through it. This keeps each node under at most one parent and every
 * listed child alive. Mutators assert on dead handles, while inspection methods treat unknown
 * handles as empty.
 */
#include "ui/memory_dom.hpp"

#include <algorithm>
#include <cassert>

namespace ui {

namespace {

// Skips runs of spaces and compares whole words: "entry entry-picked" holds entry and entry-picked
// but not picked.
bool has_word(std::string_view list, std::string_view word) {
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && list[i] == ' ')
            ++i;
        std::size_t j = list.find(' ', i);
        if (j == std::string_view::npos)
            j = list.size();
        if (j > i && list.substr(i, j - i) == word)
            return true;
        i = j;
    }
    return false;
}

// Double quotes are escaped only in attribute values, where they would end the quoted value;
// single quotes pass through unchanged.
void escape(std::string& out, std::string_view s, bool attribute) {
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        default:
            out += c;
        }
    }
}

} // namespace

// The body is the first node made, so it takes id 1 and counts in live() from the start.
MemoryDom::MemoryDom() {
    Item b;
    b.tag = "body";
    body_ = make(std::move(b));
}

Node MemoryDom::make(Item item) {
    // Ids are never reused: the counter only grows, even after releases.
    std::uint32_t id = next_++;
    nodes_.emplace(id, std::move(item));
    return Node{id};
}

// Used by mutators, which treat a dead handle as a bug; find is the non-asserting lookup used for
// inspection.
MemoryDom::Item& MemoryDom::at(Node node) {
    auto it = nodes_.find(node.id);
    assert(it != nodes_.end() && "node released or never made");
    return it->second;
}

const MemoryDom::Item* MemoryDom::find(Node node) const {
    auto it = nodes_.find(node.id);
    return it == nodes_.end() ? nullptr : &it->second;
}

Node MemoryDom::create_element(std::string_view tag) {
    Item i;
    i.tag = std::string(tag);
    return make(std::move(i));
}

Node MemoryDom::create_svg_element(std::string_view tag) {
    Item i;
    i.tag = std::string(tag);
    i.svg = true;
    return make(std::move(i));
}

Node MemoryDom::create_text(std::string_view text) {
    Item i;
    i.kind = Kind::Text;
    i.text = std::string(text);
    return make(std::move(i));
}

Node MemoryDom::create_anchor() {
    Item i;
    i.kind = Kind::Comment;
    return make(std::move(i));
}

void MemoryDom::set_attribute(Node node, std::string_view name, std::string_view value) {
    Item& i = at(node);
    assert(i.kind == Kind::Element);
    // An existing name keeps its original slot, so setting class, then id, then class again writes
    // class first in markup, with the last value.
    for (auto& [k, v] : i.attrs) {
        if (k == name) {
            v = std::string(value);
            return;
        }
    }
    i.attrs.emplace_back(std::string(name), std::string(value));
}

void MemoryDom::set_text(Node text_node, std::string_view text) {
    Item& i = at(text_node);
    assert(i.kind == Kind::Text);
    i.text = std::string(text);
}

void MemoryDom::detach(std::uint32_t id) {
    Item& i = nodes_.at(id);
    if (i.parent == 0)
        return;
    auto p = nodes_.find(i.parent);
    if (p != nodes_.end()) {
        auto& c = p->second.children;
        c.erase(std::remove(c.begin(), c.end(), id), c.end());
    }
    i.parent = 0;
}

void MemoryDom::append(Node parent, Node child) {
    assert(at(parent).kind == Kind::Element);
    // Detaching first means appending a node that is already a child moves it to the end rather
    // than listing it twice.
    detach(child.id);
    at(parent).children.push_back(child.id);
    at(child).parent = parent.id;
}

void MemoryDom::insert_before(Node parent, Node child, Node before) {
    // The child is detached before the reference is searched for, so moving a sibling cannot
    // invalidate the iterator; the reference must already be a child of parent.
    detach(child.id);
    auto& c = at(parent).children;
    auto it = std::find(c.begin(), c.end(), before.id);
    assert(it != c.end() && "reference node is not a child");
    c.insert(it, child.id);
    at(child).parent = parent.id;
}

void MemoryDom::remove(Node node) {
    // Called only for its assertion, so a released handle is reported before detach touches it.
    at(node);
    detach(node.id);
}

void MemoryDom::on_click(Node node, std::function<void()> handler) {
    at(node).click = std::move(handler);
}

void MemoryDom::release(Node node) {
    auto it = nodes_.find(node.id);
    // A handle already released or never made is ignored, so releasing twice is harmless.
    if (it == nodes_.end())
        return;
    detach(node.id);
    // Children are orphaned, not released: they stay alive with parent 0 and still count in
    // live().
    for (std::uint32_t child : it->second.children) {
        auto c = nodes_.find(child);
        if (c != nodes_.end())
            c->second.parent = 0;
    }
    nodes_.erase(it);
}

bool MemoryDom::is_element(Node node) const {
    const Item* i = find(node);
    return i && i->kind == Kind::Element;
}

bool MemoryDom::is_text(Node node) const {
    const Item* i = find(node);
    return i && i->kind == Kind::Text;
}

bool MemoryDom::is_svg(Node node) const {
    const Item* i = find(node);
    return i && i->svg;
}

std::string MemoryDom::tag(Node node) const {
    const Item* i = find(node);
    return i ? i->tag : std::string();
}

std::optional<std::string> MemoryDom::attribute(Node node, std::string_view name) const {
    if (const Item* i = find(node)) {
        for (const auto& [k, v] : i->attrs) {
            if (k == name)
                return v;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> MemoryDom::attributes(Node node) const {
    const Item* i = find(node);
    return i ? i->attrs : std::vector<std::pair<std::string, std::string>>{};
}

Node MemoryDom::parent(Node node) const {
    const Item* i = find(node);
    return i ? Node{i->parent} : Node{};
}

std::vector<Node> MemoryDom::children(Node node) const {
    std::vector<Node> out;
    if (const Item* i = find(node)) {
        for (std::uint32_t c : i->children) {
            // Every listed child id is alive, so this lookup finds it; comment anchors are
            // filtered out.
            if (nodes_.at(c).kind != Kind::Comment)
                out.push_back(Node{c});
        }
    }
    return out;
}

std::string MemoryDom::text_content(Node node) const {
    const Item* i = find(node);
    if (!i)
        return {};
    if (i->kind == Kind::Text)
        return i->text;
    std::string out;
    // Comments hold empty text, so anchors add nothing to the concatenation.
    for (std::uint32_t c : i->children)
        out += text_content(Node{c});
    return out;
}

std::string MemoryDom::markup(Node node) const {
    const Item* i = find(node);
    // Comment nodes produce nothing, so the anchors of dynamic regions never show in markup.
    if (!i || i->kind == Kind::Comment)
        return {};
    std::string out;
    if (i->kind == Kind::Text) {
        escape(out, i->text, false);
        return out;
    }
    out += '<' + i->tag;
    for (const auto& [k, v] : i->attrs) {
        out += ' ' + k + "=\"";
        escape(out, v, true);
        out += '"';
    }
    out += '>';
    for (std::uint32_t c : i->children)
        out += markup(Node{c});
    // Every element gets an explicit closing tag, even one with no children.
    out += "</" + i->tag + '>';
    return out;
}

void MemoryDom::collect(std::uint32_t id, std::string_view word, bool by_tag,
                        std::vector<Node>& out) const {
    const Item& i = nodes_.at(id);
    // A text or comment node ends the walk; matches come in document order with the root first.
    if (i.kind != Kind::Element)
        return;
    if (by_tag) {
        if (i.tag == word)
            out.push_back(Node{id});
    } else {
        for (const auto& [k, v] : i.attrs) {
            // set_attribute keeps one entry per name, so an element is pushed at most once.
            if (k == "class" && has_word(v, word))
                out.push_back(Node{id});
        }
    }
    for (std::uint32_t c : i.children)
        collect(c, word, by_tag, out);
}

std::vector<Node> MemoryDom::all(Node root, std::string_view class_word) const {
    std::vector<Node> out;
    if (find(root))
        collect(root.id, class_word, false, out);
    return out;
}

Node MemoryDom::first(Node root, std::string_view class_word) const {
    auto found = all(root, class_word);
    // The whole subtree is walked even though only the first match is kept.
    return found.empty() ? Node{} : found.front();
}

std::vector<Node> MemoryDom::all_tags(Node root, std::string_view tag) const {
    std::vector<Node> out;
    if (find(root))
        collect(root.id, tag, true, out);
    return out;
}

bool MemoryDom::has_click(Node node) const {
    const Item* i = find(node);
    return i && i->click;
}

bool MemoryDom::click(Node node) {
    const Item* i = find(node);
    if (!i || !i->click)
        return false;
    auto handler = i->click; // the handler may release its own node
    // Calling the local copy rather than i->click keeps the call valid even after the Item is
    // erased.
    handler();
    return true;
}

} // namespace ui
