#include "js_dom.hpp"

#include <emscripten/val.h>

namespace web {

namespace {

// The words of one change, read by applyDom in pre.js (keep both in step). A text is two words:
// its offset in the flush's text bytes and its length, both in bytes of UTF-8.
enum Op : std::uint32_t {
    kElement = 1,  // id, tag
    kSvgElement,   // id, tag
    kText,         // id, text
    kAnchor,       // id
    kBody,         // id
    kSetAttribute, // id, name, value
    kSetText,      // id, text
    kAppend,       // parent, child
    kInsertBefore, // parent, child, before
    kRemove,       // id
    kListen,       // id
    kRelease,      // id
};

} // namespace

void JsDom::put(std::string_view text) {
    ops_.push_back(static_cast<std::uint32_t>(texts_.size()));
    ops_.push_back(static_cast<std::uint32_t>(text.size()));
    texts_.append(text);
}

ui::Node JsDom::make(std::uint32_t op, std::string_view text) {
    // Ids are never reused, so a listener of a released node can never reach a new one.
    const std::uint32_t id = next_++;
    ops_.insert(ops_.end(), {op, id});
    if (op != kAnchor && op != kBody)
        put(text);
    return ui::Node{id};
}

ui::Node JsDom::create_element(std::string_view tag) {
    return make(kElement, tag);
}

ui::Node JsDom::create_svg_element(std::string_view tag) {
    return make(kSvgElement, tag);
}

ui::Node JsDom::create_text(std::string_view text) {
    return make(kText, text);
}

ui::Node JsDom::create_anchor() {
    return make(kAnchor, {});
}

ui::Node JsDom::body() {
    // Without a body the screen goes into the root element, so it still shows.
    if (!body_)
        body_ = make(kBody, {});
    return body_;
}

void JsDom::set_attribute(ui::Node node, std::string_view name, std::string_view value) {
    ops_.insert(ops_.end(), {kSetAttribute, node.id});
    put(name);
    put(value);
}

void JsDom::set_text(ui::Node text_node, std::string_view text) {
    ops_.insert(ops_.end(), {kSetText, text_node.id});
    put(text);
}

void JsDom::append(ui::Node parent, ui::Node child) {
    ops_.insert(ops_.end(), {kAppend, parent.id, child.id});
}

void JsDom::insert_before(ui::Node parent, ui::Node child, ui::Node before) {
    ops_.insert(ops_.end(), {kInsertBefore, parent.id, child.id, before.id});
}

void JsDom::remove(ui::Node node) {
    ops_.insert(ops_.end(), {kRemove, node.id});
}

void JsDom::on_click(ui::Node node, std::function<void()> handler) {
    if (clicks_.count(node.id) == 0)
        ops_.insert(ops_.end(), {kListen, node.id});
    clicks_[node.id] = std::move(handler);
}

void JsDom::release(ui::Node node) {
    ops_.insert(ops_.end(), {kRelease, node.id});
    clicks_.erase(node.id);
}

void JsDom::flush() {
    if (ops_.empty())
        return;
    emscripten::val::module_property("applyDom")(reinterpret_cast<std::uintptr_t>(ops_.data()),
                                                 ops_.size(),
                                                 reinterpret_cast<std::uintptr_t>(texts_.data()));
    ops_.clear();
    texts_.clear();
}

void JsDom::clicked(std::uint32_t id) {
    auto it = clicks_.find(id);
    if (it == clicks_.end())
        return;
    auto handler = it->second; // the handler may release its own node
    handler();
}

} // namespace web
