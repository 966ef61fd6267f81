#pragma once
// The real document, through emscripten::val (browser build only). Nodes are kept in a table
// by id until released; click handlers are called through Module.domClick.
#include "ui/dom.hpp"

#include <emscripten/val.h>

#include <unordered_map>

namespace web {

class JsDom : public ui::Dom {
public:
    JsDom();
    ui::Node create_element(std::string_view tag) override;
    ui::Node create_svg_element(std::string_view tag) override;
    ui::Node create_text(std::string_view text) override;
    ui::Node create_anchor() override;
    ui::Node body() override;
    void set_attribute(ui::Node node, std::string_view name, std::string_view value) override;
    void set_text(ui::Node text_node, std::string_view text) override;
    void append(ui::Node parent, ui::Node child) override;
    void insert_before(ui::Node parent, ui::Node child, ui::Node before) override;
    void remove(ui::Node node) override;
    void on_click(ui::Node node, std::function<void()> handler) override;
    void release(ui::Node node) override;

    // Called from the page's click listener.
    void clicked(std::uint32_t id);

private:
    ui::Node keep(emscripten::val v);
    emscripten::val& at(ui::Node node);

    emscripten::val document_;
    std::unordered_map<std::uint32_t, emscripten::val> nodes_;
    std::unordered_map<std::uint32_t, std::function<void()>> clicks_;
    std::uint32_t next_ = 1;
    ui::Node body_;
};

} // namespace web
