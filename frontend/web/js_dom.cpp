#include "js_dom.hpp"

#include <string>

namespace web {

using emscripten::val;

JsDom::JsDom() : document_(val::global("document")) {}

ui::Node JsDom::keep(val v) {
    // Ids are never reused, so a listener of a released node can never reach a new one.
    std::uint32_t id = next_++;
    nodes_.emplace(id, std::move(v));
    return ui::Node{id};
}

val& JsDom::at(ui::Node node) {
    return nodes_.at(node.id);
}

ui::Node JsDom::create_element(std::string_view tag) {
    return keep(document_.call<val>("createElement", std::string(tag)));
}

ui::Node JsDom::create_svg_element(std::string_view tag) {
    return keep(document_.call<val>("createElementNS", std::string("http://www.w3.org/2000/svg"),
                                    std::string(tag)));
}

ui::Node JsDom::create_text(std::string_view text) {
    return keep(document_.call<val>("createTextNode", std::string(text)));
}

ui::Node JsDom::create_anchor() {
    return keep(document_.call<val>("createComment", std::string()));
}

ui::Node JsDom::body() {
    if (!body_) {
        val b = document_["body"];
        // Without a body the screen goes into the root element, so it still shows.
        body_ = keep(b.isNull() || b.isUndefined() ? document_["documentElement"] : b);
    }
    return body_;
}

void JsDom::set_attribute(ui::Node node, std::string_view name, std::string_view value) {
    at(node).call<void>("setAttribute", std::string(name), std::string(value));
}

void JsDom::set_text(ui::Node text_node, std::string_view text) {
    at(text_node).set("data", std::string(text));
}

void JsDom::append(ui::Node parent, ui::Node child) {
    at(parent).call<void>("appendChild", at(child));
}

void JsDom::insert_before(ui::Node parent, ui::Node child, ui::Node before) {
    at(parent).call<void>("insertBefore", at(child), at(before));
}

void JsDom::remove(ui::Node node) {
    at(node).call<void>("remove");
}

void JsDom::on_click(ui::Node node, std::function<void()> handler) {
    if (clicks_.count(node.id) == 0)
        val::module_property("listenClick")(at(node), node.id);
    clicks_[node.id] = std::move(handler);
}

void JsDom::release(ui::Node node) {
    nodes_.erase(node.id);
    clicks_.erase(node.id);
}

void JsDom::clicked(std::uint32_t id) {
    auto it = clicks_.find(id);
    if (it == clicks_.end())
        return;
    auto handler = it->second; // the handler may release its own node
    handler();
}

} // namespace web
