#include "ui/reactive.hpp"

#include <deque>

namespace ui {

namespace {

detail::Computation* current_owner = nullptr;
detail::Computation* current_observer = nullptr;

std::deque<std::weak_ptr<detail::Computation>> pending;
bool flushing = false;
// Effects running right now; notifications wait until the outermost one is done, so no effect
// is disposed while its own body runs.
int running = 0;

struct Scope {
    detail::Computation* owner;
    detail::Computation* observer;
    Scope(detail::Computation* o, detail::Computation* obs)
        : owner(current_owner), observer(current_observer) {
        current_owner = o;
        current_observer = obs;
    }
    ~Scope() {
        current_owner = owner;
        current_observer = observer;
    }
};

void flush() {
    if (flushing || running > 0)
        return;
    flushing = true;
    while (!pending.empty()) {
        std::shared_ptr<detail::Computation> c = pending.front().lock();
        pending.pop_front();
        if (!c)
            continue;
        c->queued = false;
        if (!c->disposed())
            c->run();
    }
    flushing = false;
}

} // namespace

namespace detail {

Computation::~Computation() {
    dispose();
}

void Computation::clear() {
    // Children first, then this run's own cleanups, newest first.
    auto children = std::move(children_);
    children_.clear();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        (*it)->dispose();
    auto cleanups = std::move(cleanups_);
    cleanups_.clear();
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it)
        (*it)();
}

void Computation::run() {
    clear();
    ++generation_;
    {
        Scope scope(this, this);
        ++running;
        fn_();
        --running;
    }
    flush();
}

void Computation::dispose() {
    if (disposed_)
        return;
    disposed_ = true;
    clear();
}

void Source::track() {
    if (!current_observer)
        return;
    // The observer is always owned by a shared_ptr (effects and roots make it so).
    readers_.push_back(Reader{current_observer->weak_from_this(), current_observer->generation()});
}

void Source::notify() {
    auto readers = std::move(readers_);
    readers_.clear();
    for (const Reader& r : readers) {
        std::shared_ptr<Computation> c = r.computation.lock();
        if (!c || c->disposed() || c->generation() != r.generation || c->queued)
            continue;
        c->queued = true;
        pending.push_back(c);
    }
    flush();
}

} // namespace detail

Root::Root() : self_(std::make_shared<detail::Computation>(nullptr)) {}

Root::~Root() {
    self_->dispose();
}

void Root::run(const std::function<void()>& fn) {
    Scope scope(self_.get(), nullptr);
    fn();
}

void effect(std::function<void()> fn) {
    auto c = std::make_shared<detail::Computation>(std::move(fn));
    if (current_owner)
        current_owner->adopt(c);
    else
        return; // an effect needs an owner to live; outside one it would be dropped at once
    c->run();
}

void untracked(const std::function<void()>& fn) {
    Scope scope(current_owner, nullptr);
    fn();
}

void on_cleanup(std::function<void()> fn) {
    if (current_owner)
        current_owner->add_cleanup(std::move(fn));
}

bool has_owner() {
    return current_owner != nullptr;
}

} // namespace ui
