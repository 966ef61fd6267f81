// A plain screen: the launcher's state and each lane's state text, so that the flows can be
// followed in the real window until the full screen takes its place.
#include "page/launcher.hpp"

#include "ui/dom.hpp"

#include <variant>

namespace launcher {

namespace {

// Lets std::visit take one lambda per alternative.
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;

// Checking and Done get fixed words; the other two show the text their flow composed.
std::string own_line(const lanes::Own& own) {
    return std::visit(Overload{
                          [](const lanes::own::Checking&) -> std::string { return "checking"; },
                          [](const lanes::own::Applying& a) { return a.text; },
                          [](const lanes::own::Done&) -> std::string { return "ready"; },
                          [](const lanes::own::Failed& f) { return f.text; },
                      },
                      own);
}

// Every stage but Ready already carries its line; Ready's line is built here.
std::string stage_line(const lanes::Stage& stage) {
    return std::visit(Overload{
                          [](const lanes::Checking&) -> std::string { return "checking"; },
                          [](const lanes::Ready& r) -> std::string {
                              if (r.not_installed)
                                  return "not installed";
                              // Ready{"1.2", offline true} reads "v1.2, offline"; not_installed
                              // takes precedence over version and offline.
                              return "v" + r.version + (r.offline ? ", offline" : "");
                          },
                          [](const lanes::Applying& a) { return a.text; },
                          [](const lanes::Busy& b) { return b.text; },
                          [](const lanes::Restored& r) { return r.text; },
                          [](const lanes::Failed& f) { return f.text; },
                      },
                      stage);
}

} // namespace

void mount(const lanes::Signals& s) {
    ui::Node own = ui::el("p", {{"class", "own"}});
    // text_of reads own_state with get(), unlike the flows' peek(), so this text follows each
    // change to it.
    ui::append(own, {ui::text_of([s] { return own_line(s.own_state.get()); })});
    ui::Node list = ui::el("ul", {{"class", "lanes"}});
    // dynamic builds the rows from lane_list read with get(); each row's stage text is its own
    // text_of, so it tracks that lane's stage cell by itself.
    ui::dynamic(list, [s] {
        std::vector<ui::Node> rows;
        for (const lanes::Lane& lane : s.lane_list.get()) {
            // The name is plain text, read once when the row is built.
            ui::Node row = ui::el("li", {{"class", "lane"}}, {ui::text(lane.name + ": ")});
            ui::append(row, {ui::text_of([lane] { return stage_line(lane.stage.get()); })});
            rows.push_back(row);
        }
        return rows;
    });
    ui::Node version = ui::el("p", {{"class", "version"}});
    ui::append(version, {ui::text_of([s] { return s.version_text.get(); })});
    ui::Node page = ui::el("main", {{"class", "plain"}}, {own, list, version});
    // Appended to the document body after all three parts are built.
    ui::doc().append(ui::doc().body(), page);
}

} // namespace launcher
