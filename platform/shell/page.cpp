/*
 * Pure decisions for the page's window: a per-navigation verdict, and a small state machine (Live,
 * Waiting, Loading, Ended) fed by deaths, ended calls and ended loads, which answers the step the
 * web view must carry out.
 */
#include "page.hpp"

namespace kestrix::shell {

namespace {

std::string_view before_fragment(std::string_view uri) {
    return uri.substr(0, uri.find('#'));
}

} // namespace

bool same_document(std::string_view from, std::string_view to) {
    return to.find('#') != std::string_view::npos && !from.empty() &&
           before_fragment(from) == before_fragment(to);
}

NavigationRule::Verdict NavigationRule::decide(const Navigation& n) {
    // Checked before started_, so a foreign target is refused even before the first load and never
    // counts as it.
    if (n.new_window || !n.own_page) {
        return Verdict::Foreign;
    }
    if (started_ && n.plain && same_document(n.loaded, n.target)) {
        return Verdict::Stay;
    }
    if (started_) {
        return Verdict::Again;
    }
    started_ = true;
    return Verdict::Load;
}

NavigationRule::Verdict NavigationRule::document(bool main_frame) const {
    // Only the view's own frame holds the page: a move that looked like one within it but
    // answers with a document was a frame inside it loading the page a second time.
    return main_frame ? Verdict::Load : Verdict::Again;
}

PageRevival::Step PageRevival::died(Clock::time_point now, bool calls_running, bool window_shown) {
    if (state_ == State::Ended) {
        return Step::None;
    }
    // Only deaths within SPAN of now are kept: deaths at 0 s and 70 s leave one, while three
    // within a minute make decide answer TooOften.
    deaths_.push_back(now);
    while (!deaths_.empty() && now - deaths_.front() >= SPAN) {
        deaths_.pop_front();
    }
    // The decision waits for calls_ended, so no new load starts beside calls that are still
    // running.
    if (calls_running) {
        state_ = State::Waiting;
        return Step::None;
    }
    return decide(window_shown);
}

PageRevival::Step PageRevival::calls_ended(bool window_shown) {
    if (state_ != State::Waiting) {
        return Step::None;
    }
    return decide(window_shown);
}

PageRevival::Step PageRevival::load_ended(bool loaded) {
    // Only a load the shell started after a death counts here; a failed one ends the launcher.
    if (state_ != State::Loading) {
        return Step::None;
    }
    if (loaded) {
        state_ = State::Live;
        return Step::None;
    }
    state_ = State::Ended;
    return Step::NotBack;
}

PageRevival::Step PageRevival::decide(bool window_shown) {
    if (deaths_.size() >= DEATHS_TOO_MANY) {
        state_ = State::Ended;
        return Step::TooOften;
    }
    if (!window_shown) {
        state_ = State::Ended;
        return Step::Hidden;
    }
    state_ = State::Loading;
    return Step::Load;
}

} // namespace kestrix::shell
