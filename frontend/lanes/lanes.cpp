/*
 * Runs the page's flows against the host bridge. start checks the launcher's own update, then
 * loads the lineup into lane cells and starts one check per lane. check either marks a lane Ready
 * or goes straight to apply, while launch and open forward a lane's request. on_status and
 * on_progress turn host events into a lane's stage, finding the lane by id through lane_of, so
 * they act only once start has filled lane_list. Lanes travel by value into tasks because every
 * copy writes the same stage cell.
 */
#include "lanes/lanes.hpp"

#include "shell/host.hpp"

#include <algorithm>
#include <utility>

namespace lanes {

namespace {

// Lets std::visit take one lambda per alternative by inheriting each lambda's call operator.
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts)
        out += p;
    return out;
}

// Runs the install or update after apply has shown the preparing line; on success the lane becomes
// Ready with watch set, unlike the Ready that check builds for an installed app.
ui::Task apply_task(Lane lane) {
    shell::Call<shell::Landed> landed = co_await shell::apply_update(lane.id);
    if (!landed) {
        lane.stage.set(Failed{shell::refusal_text(landed.error())});
        co_return;
    }
    const auto& ready = std::get<shell::Ready>(*landed);
    lane.stage.set(Ready{ready.version, false, true, false});
}

// Keeps both registrations alive until the host settles them; the replies are dropped, and a
// Pending destroyed earlier would clear its waiter so a late answer resumes nothing.
ui::Task await_registrations(shell::Pending status, shell::Pending progress) {
    (void)co_await std::move(status);
    (void)co_await std::move(progress);
}

} // namespace

std::string updating_launcher_text(std::string_view to) {
    return cat({"> updating the launcher to ", to});
}
std::string launcher_installing_text(std::string_view version) {
    return cat({"> the launcher ", version, " is installing, this window closes itself"});
}
std::string restored_text(std::string_view name, std::string_view version) {
    return cat({"the new version failed its first run; ", name, " ", version,
                " was restored and is running"});
}
std::string verifying_text(std::string_view version) {
    return cat({"> verifying ", version});
}
std::string installing_text(std::string_view version) {
    return cat({"> installing ", version});
}
std::string watching_text(std::string_view version, std::uint64_t hold_secs) {
    return cat({"> watching ", version, "'s first run (", std::to_string(hold_secs), "s)"});
}
std::string rolled_back_text(std::string_view from, std::string_view to) {
    return cat({"> ", from, " failed, restoring ", to});
}
std::string downloading_name_text(std::string_view name, std::uint32_t pct) {
    return cat({"> downloading ", name, ", ", std::to_string(pct), "%"});
}
std::string downloading_update_text(std::uint32_t pct) {
    return cat({"> downloading the update, ", std::to_string(pct), "%"});
}

namespace {

// An event object counts only through its payload; anything unreadable drops the event.
template <class Envelope, class Record>
std::optional<Envelope> read_envelope(const ui::Value& event,
                                      shell::Read<Record> (*reader)(const ui::Value&)) {
    const ui::Value* payload = event.find("payload");
    if (!payload)
        return std::nullopt;
    auto record = reader(*payload);
    if (!record)
        return std::nullopt;
    return Envelope{std::move(*record)};
}

} // namespace

std::optional<StatusEnvelope> read_status_envelope(const ui::Value& event) {
    return read_envelope<StatusEnvelope>(event, &shell::read_status);
}

std::optional<ProgressEnvelope> read_progress_envelope(const ui::Value& event) {
    return read_envelope<ProgressEnvelope>(event, &shell::read_progress);
}

std::optional<Lane> lane_of(const ui::Cell<std::vector<Lane>>& lane_list, std::string_view app) {
    // Returns a copy of the matching lane; its stage cell is shared, so setting it changes the
    // lane held in the list.
    for (const Lane& lane : lane_list.peek()) {
        if (lane.id == app)
            return lane;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> percent(std::uint64_t got, std::uint64_t total) {
    // A total of 0 counts as 1, and got is capped at total: got 50 of 200 gives 25, got 5 of 0
    // gives 100.
    std::uint64_t t = std::max<std::uint64_t>(total, 1);
    std::uint64_t g = std::min(got, t);
    // Rejects any g above UINT64_MAX / 100, where g * 100 would wrap.
    if (g > UINT64_MAX / 100)
        return std::nullopt;
    return static_cast<std::uint32_t>(g * 100 / t);
}

ui::Task start(Signals s) {
    // A failed self-check, or a failed self-update, falls through to the lineup as if the launcher
    // were current.
    shell::Call<shell::SelfDecision> self = co_await shell::self_check();
    if (self) {
        if (const auto* behind = std::get_if<shell::Behind>(&*self)) {
            s.own_state.set(own::Applying{updating_launcher_text(behind->to), 0});
            shell::Call<shell::Landed> landed = co_await shell::apply_self_update();
            if (landed) {
                const auto& ready = std::get<shell::Ready>(*landed);
                // A landed self-update ends the flow here, so no lanes are built and no checks
                // start.
                s.own_state.set(own::Applying{launcher_installing_text(ready.version), 100});
                co_return;
            }
        }
    }

    shell::Call<shell::Lineup> lineup = co_await shell::lineup();
    if (!lineup) {
        s.own_state.set(own::Failed{shell::refusal_text(lineup.error())});
        co_return;
    }
    std::vector<Lane> built;
    built.reserve(lineup->apps.size());
    // Each lane gets a fresh stage cell starting at Checking; the moves empty the lineup's
    // strings, which are not read again.
    for (shell::Listed& listed : lineup->apps)
        built.push_back(Lane{std::move(listed.id), std::move(listed.name), std::move(listed.game),
                             ui::Cell<Stage>(Checking{})});
    // lane_list is set before any check starts, so lane_of can already match events for these
    // lanes.
    s.lane_list.set(built);
    s.selected_id.set(std::move(lineup->picked));
    s.own_state.set(own::Done{});
    for (const Lane& lane : built)
        check(lane);
}

ui::Task check(Lane lane) {
    shell::Call<shell::Decision> decision = co_await shell::check_app(lane.id);
    if (!decision) {
        lane.stage.set(Failed{shell::refusal_text(decision.error())});
        co_return;
    }
    // Launch and Install settle the lane as Ready; Update goes straight to apply with updating
    // set, with no Ready in between.
    std::visit(Overload{
                   [&](const shell::Launch& d) {
                       lane.stage.set(Ready{d.version, false, false, d.offline});
                   },
                   [&](const shell::Install& d) {
                       lane.stage.set(Ready{d.version, true, false, false});
                   },
                   [&](const shell::Update&) { apply(lane, true); },
               },
               *decision);
}

void apply(Lane lane, bool updating) {
    lane.stage.set(Applying{preparing_text, 0, updating});
    // apply_task receives its own copy, whose stage cell is the one just set.
    apply_task(std::move(lane));
}

ui::Task launch(Lane lane, bool watch) {
    shell::Call<shell::Report> report = co_await shell::ask(lane.id, shell::LaunchAsk{watch});
    if (!report) {
        lane.stage.set(Failed{shell::refusal_text(report.error())});
        co_return;
    }
    // A Recovered report keeps the page open with the restored line; any other report asks the
    // host to quit.
    if (const auto* recovered = std::get_if<shell::Recovered>(&*report)) {
        lane.stage.set(Restored{restored_text(lane.name, recovered->version)});
        co_return;
    }
    co_await shell::quit();
}

ui::Task open(std::string id, shell::Link link) {
    // The reply is awaited only so the call completes; its outcome is ignored.
    shell::Call<shell::Nothing> dropped = co_await shell::open_link(std::move(id), link);
    (void)dropped;
}

void on_status(const ui::Cell<std::vector<Lane>>& lane_list, const ui::Value& event) {
    auto envelope = read_status_envelope(event);
    if (!envelope)
        return;
    auto lane = lane_of(lane_list, envelope->payload.app);
    if (!lane)
        return;
    const auto* applying = std::get_if<Applying>(&lane->stage.peek());
    // A lane not in Applying, for example Busy after Watching, is treated as updating.
    bool carried = applying ? applying->updating : true;
    std::visit(Overload{
                   [&](const shell::Verifying& s) {
                       lane->stage.set(Applying{verifying_text(s.version), 100, carried});
                   },
                   [&](const shell::Installing& s) {
                       lane->stage.set(Applying{installing_text(s.version), 100, carried});
                   },
                   [&](const shell::Watching& s) {
                       lane->stage.set(Busy{watching_text(s.version, s.hold_secs)});
                   },
                   [&](const shell::RolledBack& s) {
                       lane->stage.set(Busy{rolled_back_text(s.from, s.to)});
                   },
               },
               envelope->payload.step);
}

void on_progress(const ui::Cell<std::vector<Lane>>& lane_list, const ui::Value& event) {
    auto envelope = read_progress_envelope(event);
    if (!envelope)
        return;
    auto lane = lane_of(lane_list, envelope->payload.app);
    if (!lane)
        return;
    // Events whose percent would overflow are dropped.
    auto pct = percent(envelope->payload.got, envelope->payload.total);
    if (!pct)
        return;
    const auto* applying = std::get_if<Applying>(&lane->stage.peek());
    // Only an Applying lane with updating false keeps the named line, e.g. "> downloading X, 42%";
    // any other stage switches to the update line with updating true.
    Applying next = applying && !applying->updating
                        ? Applying{downloading_name_text(lane->name, *pct), *pct, false}
                        : Applying{downloading_update_text(*pct), *pct, true};
    // Most chunks leave the whole percent as it was; redrawing the pill for each of them
    // would leave the page seconds behind a fast download.
    if (applying && *applying == next)
        return;
    lane->stage.set(std::move(next));
}

void subscribe(ui::Cell<std::vector<Lane>> lane_list) {
    // Each handler captures its own copy of the cell, which shares the lane list the page sets.
    shell::Pending status = shell::host_listen(
        "launcher-status", [lane_list](const ui::Value& event) { on_status(lane_list, event); });
    shell::Pending progress =
        shell::host_listen("launcher-progress",
                           [lane_list](const ui::Value& event) { on_progress(lane_list, event); });
    await_registrations(std::move(status), std::move(progress));
}

} // namespace lanes
