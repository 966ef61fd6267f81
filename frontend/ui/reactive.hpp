#pragma once
// A small fine-grained reactive layer.
//
//   ui::Root root;                        // the page's owner; lives as long as the page
//   ui::Cell<int> count(0);               // copies share one value
//   root.run([&] {
//       ui::effect([=] { show(count.get()); });  // re-runs whenever count is set
//   });
//   count.set(1);                          // re-runs exactly the effects that read count
//   int now = count.peek();                // read without subscribing (flows and handlers)
//
// An effect is an owner: what it creates while it runs (nested effects, `on_cleanup` actions,
// DOM nodes made through ui/dom.hpp) belongs to that run and is disposed before the next run
// and when its own owner goes. Setting a cell always replaces the value whole and notifies;
// effects triggered while others run are queued and run in order, each at most once per turn.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ui {

namespace detail {

class Computation : public std::enable_shared_from_this<Computation> {
public:
    explicit Computation(std::function<void()> fn) : fn_(std::move(fn)) {}
    ~Computation();
    void run();
    void dispose();
    void adopt(std::shared_ptr<Computation> child) { children_.push_back(std::move(child)); }
    void add_cleanup(std::function<void()> f) { cleanups_.push_back(std::move(f)); }

    unsigned generation() const { return generation_; }
    bool disposed() const { return disposed_; }
    bool queued = false;

private:
    void clear();
    std::function<void()> fn_;
    std::vector<std::shared_ptr<Computation>> children_;
    std::vector<std::function<void()>> cleanups_;
    unsigned generation_ = 0;
    bool disposed_ = false;
};

class Source {
public:
    void track();
    void notify();

private:
    struct Reader {
        std::weak_ptr<Computation> computation;
        unsigned generation;
    };
    std::vector<Reader> readers_;
};

} // namespace detail

// Owns everything created inside `run`; disposes it when destroyed.
class Root {
public:
    Root();
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    void run(const std::function<void()>& fn);

private:
    std::shared_ptr<detail::Computation> self_;
};

template <class T> class Cell {
public:
    Cell() : state_(std::make_shared<State>()) {}
    explicit Cell(T value) : state_(std::make_shared<State>(std::move(value))) {}

    // Subscribing read: the running effect re-runs when the cell is set. The reference is
    // valid until the next set.
    const T& get() const {
        state_->track();
        return state_->value;
    }
    // Read without subscribing.
    const T& peek() const { return state_->value; }
    void set(T value) const {
        state_->value = std::move(value);
        state_->notify();
    }
    // Whether two handles share one cell.
    bool same(const Cell& o) const { return state_ == o.state_; }

private:
    struct State : detail::Source {
        State() = default;
        explicit State(T v) : value(std::move(v)) {}
        T value{};
    };
    std::shared_ptr<State> state_;
};

// Runs `fn` now and again whenever a cell it read is set; owned by the current owner (outside
// any owner it does nothing).
void effect(std::function<void()> fn);
// Runs `fn` with no subscribing: cells read inside stay unsubscribed.
void untracked(const std::function<void()>& fn);
// Adds an action run when the current owner's run is disposed. Outside any owner it never runs.
void on_cleanup(std::function<void()> fn);
// Whether some owner is current (inside Root::run or an effect).
bool has_owner();

} // namespace ui
