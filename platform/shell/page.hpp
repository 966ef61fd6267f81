#pragma once
// The page's life in its window, GTK-free: which navigations may go, the calls that wait for
// their answers, and what the shell does when the page's web process dies. The web view reports
// what happened and carries out the step answered. Main thread only, as the web view is.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace kestrix::shell {

// True when going from `from` to `to` only moves to a fragment of the document already loaded:
// the same address before the "#", and a fragment named. WebKit carries such a move out whatever
// the navigation policy decides, and nothing of the page starts again.
bool same_document(std::string_view from, std::string_view to);

// One navigation as the web view asks about it.
struct Navigation {
    bool new_window = false; // it would open a window of its own
    bool own_page = false;   // the target's origin is the launcher's
    bool plain = false;      // a link followed or a script's move: no reload, history step or form
    std::string_view loaded; // the address the view shows now; empty before the first load
    std::string_view target;
};

// The page loads once, and nothing but the launcher's own pages ever loads. A reload or a step
// through history would start the page's calls again beside those still running: a second
// update of the same companion. WebKit asks about a navigation without saying which frame it is
// for, and asks again about the document that answers it, saying so; a move within the page
// loads no document.
class NavigationRule {
public:
    enum class Verdict {
        Load,    // the start page's one load (or the shell's own load after a death)
        Stay,    // a move to a fragment of the loaded page, which loads nothing
        Foreign, // refused: a new window, or outside the launcher's pages
        Again,   // refused: a second load of the page, in the view or in a frame inside it
    };
    Verdict decide(const Navigation& navigation);
    // The document of a navigation let through answers, in the view's own frame or in a frame
    // inside the page: Load or Again.
    Verdict document(bool main_frame) const;
    // The shell loads the start page itself after the page's web process died.
    void allow_next_load() { started_ = false; }

private:
    bool started_ = false;
};

// The calls of one loaded page that wait for their answers, each over the handle its answer
// goes back through (`Reply`). Each call is settled once and forgotten then; an answer for a
// call that is no longer here does nothing.
template <class Reply> class PendingCalls {
public:
    using Serial = std::uint64_t;
    // Hands one call its answer (`ok`: the answer's JSON text, else the refusal's) and lets
    // its handle go.
    using Settle = std::function<void(Reply, bool ok, const std::string& text)>;

    explicit PendingCalls(Settle settle) : settle_(std::move(settle)) {}
    PendingCalls(const PendingCalls&) = delete;
    PendingCalls& operator=(const PendingCalls&) = delete;
    // Whatever still waits is refused; nobody is told.
    ~PendingCalls() {
        done_ = nullptr;
        reject_all("\"the page went away\"");
    }

    Serial add(Reply reply) {
        const Serial serial = next_++;
        pending_.emplace(serial, std::move(reply));
        return serial;
    }
    // False when the call was settled already (or never added).
    bool settle(Serial serial, bool ok, const std::string& text) {
        auto it = pending_.find(serial);
        if (it == pending_.end()) {
            return false;
        }
        Reply reply = std::move(it->second);
        pending_.erase(it);
        settle_(std::move(reply), ok, text);
        if (pending_.empty() && done_) {
            auto done = std::exchange(done_, nullptr);
            done();
        }
        return true;
    }
    // The page loaded again or went away: nobody will read these answers.
    void reject_all(const std::string& text) {
        while (!pending_.empty()) {
            settle(pending_.begin()->first, false, text);
        }
    }
    std::size_t size() const { return pending_.size(); }
    // `done` runs once, when the last call now waiting has been settled.
    void when_settled(std::function<void()> done) { done_ = std::move(done); }

private:
    Settle settle_;
    std::map<Serial, Reply> pending_;
    Serial next_ = 0;
    std::function<void()> done_;
};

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
