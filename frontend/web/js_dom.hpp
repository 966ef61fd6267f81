#pragma once
// The real document (browser build only). Every change is written into a list of numbers and
// texts and applied by the page's applyDom in one crossing when `flush` is called, which the
// module's entry points do before they return: a crossing per node and attribute made the first
// screen slow to build. Nodes are kept by id on the script side until released; click handlers
// are called through Module.domClick.
//
// Nothing here reads the document back, so the order of the changes is all that counts, and the
// list keeps it.
#include "ui/dom.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace web {

class JsDom : public ui::Dom {
public:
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

    // Applies every change made since the last flush to the document.
    void flush();

    // Called from the page's click listener.
    void clicked(std::uint32_t id);

private:
    ui::Node make(std::uint32_t op, std::string_view text);
    void put(std::string_view text);

    std::vector<std::uint32_t> ops_;
    std::string texts_;
    std::unordered_map<std::uint32_t, std::function<void()>> clicks_;
    std::uint32_t next_ = 1;
    ui::Node body_;
};

} // namespace web
