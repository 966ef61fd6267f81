/*
 * Builds page nodes through one process-wide Dom chosen by use_document, and every builder fails
 * the assertion in doc() until that call. Nodes created while a reactive owner is running get a
 * cleanup that releases them when that run is disposed. text_of, attr_of and dynamic re-apply
 * their content through effects. dynamic keeps its place with an anchor comment and inserts each
 * run's nodes just before it.
 */
#include "ui/dom.hpp"

#include "ui/reactive.hpp"

#include <cassert>
#include <memory>

namespace ui {

namespace {

// Not owned here; the caller keeps the Dom alive while any node from it is in use.
Dom* document = nullptr;

// A node made inside an owner's run is released with that run.
Node owned(Node n) {
    // Outside any owner nothing is registered, and the node lives until something releases it.
    if (has_owner())
        on_cleanup([n] { doc().release(n); });
    return n;
}

// Attributes are set before children are appended, each in the order given; append skips null
// children.
Node build(Node n, std::initializer_list<Attr> attrs, std::initializer_list<Node> children) {
    for (const Attr& a : attrs)
        doc().set_attribute(n, a.name, a.value);
    return append(n, children);
}

} // namespace

void use_document(Dom* dom) {
    document = dom;
}

Dom& doc() {
    assert(document && "ui::use_document first");
    return *document;
}

Node el(std::string_view tag, std::initializer_list<Attr> attrs,
        std::initializer_list<Node> children) {
    return build(owned(doc().create_element(tag)), attrs, children);
}

Node svg(std::string_view tag, std::initializer_list<Attr> attrs,
         std::initializer_list<Node> children) {
    return build(owned(doc().create_svg_element(tag)), attrs, children);
}

Node text(std::string_view content) {
    return owned(doc().create_text(content));
}

Node append(Node parent, std::initializer_list<Node> children) {
    for (Node c : children) {
        if (c)
            doc().append(parent, c);
    }
    return parent;
}

Node append(Node parent, const std::vector<Node>& children) {
    for (Node c : children) {
        if (c)
            doc().append(parent, c);
    }
    return parent;
}

Node text_of(std::function<std::string()> content) {
    // Starts empty; the effect below writes the text each time it runs.
    Node n = text("");
    effect([n, content = std::move(content)] { doc().set_text(n, content()); });
    return n;
}

void attr_of(Node node, std::string name, std::function<std::string()> value) {
    effect([node, name = std::move(name), value = std::move(value)] {
        doc().set_attribute(node, name, value());
    });
}

void on_click(Node node, std::function<void()> handler) {
    // The handler is wrapped at registration, so the document only ever stores the untracked
    // wrapper.
    doc().on_click(node, [handler = std::move(handler)] { untracked(handler); });
}

void dynamic(Node parent, std::function<std::vector<Node>()> build) {
    // The anchor belongs to the caller's owner, not to the effect, so it survives redraws and each
    // run's nodes land in the same spot.
    Node anchor = owned(doc().create_anchor());
    doc().append(parent, anchor);
    effect([parent, anchor, build = std::move(build)] {
        std::vector<Node> made = build();
        for (Node n : made) {
            if (n)
                doc().insert_before(parent, n, anchor);
        }
        // Registered after the nodes' own releases, so it runs first: detach, then release.
        on_cleanup([made] {
            for (Node n : made) {
                if (n)
                    doc().remove(n);
            }
        });
    });
}

void dynamic_one(Node parent, std::function<Node()> build) {
    // A null Node from build yields an empty region, because null nodes are skipped.
    dynamic(parent, [build = std::move(build)] { return std::vector<Node>{build()}; });
}

} // namespace ui
