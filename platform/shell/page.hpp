#pragma once
// The page's life in its window, GTK-free: which navigations stay within the loaded page, and
// what the shell does when the page's web process dies. The web view reports what happened and
// carries out the step answered.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string_view>

namespace kestrix::shell {

// True when going from `from` to `to` only moves to a fragment of the document already loaded:
// the same address before the "#", and a fragment named. WebKit carries such a move out whatever
// the navigation policy decides, and nothing of the page starts again.
bool same_document(std::string_view from, std::string_view to);

// After a death the page comes back once the calls it left running have ended, by a load of the
// start page that is the shell's own. The launcher ends instead when the page keeps dying, when
// it cannot come back, or when its window is hidden: nothing would show that window again.
class PageRevival {
public:
    using Clock = std::chrono::steady_clock;
    // This many deaths within SPAN, the last one included, end the launcher.
    static constexpr std::size_t DEATHS_TOO_MANY = 3;
    static constexpr Clock::duration SPAN = std::chrono::minutes(1);

    enum class Step {
        None,     // nothing to do now
        Load,     // load the start page
        TooOften, // end the launcher: the page died too often
        Hidden,   // end the launcher: its window is hidden
        NotBack,  // end the launcher: the start page did not load again
    };

    // The web process died at `now`; `calls_running` when calls of the dead page have not ended.
    Step died(Clock::time_point now, bool calls_running, bool window_shown);
    // The last call of the dead page ended.
    Step calls_ended(bool window_shown);
    // The load of the start page ended, whole or not.
    Step load_ended(bool loaded);
    // Calls of the dead page are still running.
    bool waiting() const { return state_ == State::Waiting; }
    // The start page is loading again.
    bool loading() const { return state_ == State::Loading; }

private:
    enum class State { Live, Waiting, Loading, Ended };
    Step decide(bool window_shown);

    State state_ = State::Live;
    std::deque<Clock::time_point> deaths_;
};

} // namespace kestrix::shell
