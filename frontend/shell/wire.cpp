/*
 * Turns the host's answer values into typed records and wraps each host command in a coroutine
 * that returns those records. Small field readers each pull one required key of one type from an
 * object. Each record reader chains them through TRY_READ, so the first missing or mistyped key
 * ends the read with its message and later keys are never looked at. Tagged records read the tag
 * key first and then only the keys that tag needs. The typed calls send a command with a freshly
 * built argument object, await host_invoke, and pass the reply to the matching reader, so refusals
 * and unreadable answers both land on the same ui::Value error side.
 */
#include "shell/wire.hpp"

#include "shell/host.hpp"

#include <utility>

namespace shell {

namespace {

using kestrix::unexpected;

// The messages stand in for unreadable answers; they are never shown.
std::string missing(std::string_view key) {
    return "no readable key " + std::string(key);
}

// Every record reader starts here; the pointer refers into v, so v must outlive any use of the
// result.
Read<const ui::Object*> object_of(const ui::Value& v) {
    if (!v.is_object())
        return unexpected(std::string("not an object"));
    return &v.as_object();
}

// An absent key and a key holding a non-text value fail alike, and both messages name the key.
Read<std::string> text_at(const ui::Object& o, std::string_view key) {
    const ui::Value* v = o.find(key);
    if (!v || !v->is_text())
        return unexpected(missing(key));
    return v->as_text();
}

Read<bool> bool_at(const ui::Object& o, std::string_view key) {
    const ui::Value* v = o.find(key);
    if (!v || !v->is_bool())
        return unexpected(missing(key));
    return v->as_bool();
}

Read<std::uint64_t> whole_at(const ui::Object& o, std::string_view key) {
    const ui::Value* v = o.find(key);
    // The number rules are left to ui::whole_number; a missing key short-circuits to nullopt, so
    // both cases give the same message.
    std::optional<std::uint64_t> n = v ? ui::whole_number(*v) : std::nullopt;
    if (!n)
        return unexpected(missing(key));
    return *n;
}

// Reads the fields in order and stops at the first fault.
#define TRY_READ(var, expr)                                                                        \
    auto var = (expr);                                                                             \
    if (!var)                                                                                      \
        return unexpected(std::move(var).error());

} // namespace

// Keys are read in the order id, name, game; for an object missing both name and game, the error
// names only name.
Read<Listed> read_listed(const ui::Value& v) {
    TRY_READ(o, object_of(v));
    TRY_READ(id, text_at(**o, "id"));
    TRY_READ(name, text_at(**o, "name"));
    TRY_READ(game, text_at(**o, "game"));
    return Listed{std::move(*id), std::move(*name), std::move(*game)};
}

// One unreadable entry fails the whole lineup, and no partial list is returned. The apps array is
// checked before picked, so with both absent the error names apps. An empty array is accepted and
// gives no apps.
Read<Lineup> read_lineup(const ui::Value& v) {
    TRY_READ(o, object_of(v));
    const ui::Value* apps = (*o)->find("apps");
    if (!apps || !apps->is_array())
        return unexpected(missing("apps"));
    Lineup out;
    for (const ui::Value& item : apps->as_array()) {
        TRY_READ(listed, read_listed(item));
        out.apps.push_back(std::move(*listed));
    }
    TRY_READ(picked, text_at(**o, "picked"));
    out.picked = std::move(*picked);
    return out;
}

// The state tag picks the variant, and each branch reads only its own keys:
// {"state":"install","version":"1.2"} gives Install{"1.2"} even if from or to are also present.
// Tags compare exactly, so "Launch" falls through to unknown state.
Read<Decision> read_decision(const ui::Value& v) {
    TRY_READ(o, object_of(v));
    TRY_READ(state, text_at(**o, "state"));
    if (*state == "launch") {
        TRY_READ(version, text_at(**o, "version"));
        TRY_READ(offline, bool_at(**o, "offline"));
        return Decision{Launch{std::move(*version), *offline}};
    }
    if (*state == "update") {
        TRY_READ(from, text_at(**o, "from"));
        TRY_READ(to, text_at(**o, "to"));
        return Decision{Update{std::move(*from), std::move(*to)}};
    }
    if (*state == "install") {
        TRY_READ(version, text_at(**o, "version"));
        return Decision{Install{std::move(*version)}};
    }
    return unexpected(std::string("unknown state"));
}

// Current and Unasked carry no fields, so for them nothing past the state key is read.
Read<SelfDecision> read_self_decision(const ui::Value& v) {
    TRY_READ(o, object_of(v));
    TRY_READ(state, text_at(**o, "state"));
    if (*state == "current")
        return SelfDecision{Current{}};
    if (*state == "unasked")
        return SelfDecision{Unasked{}};
    if (*state == "behind") {
        TRY_READ(from, text_at(**o, "from"));
        TRY_READ(to, text_at(**o, "to"));
        return SelfDecision{Behind{std::move(*from), std::move(*to)}};
    }
    return unexpected(std::string("unknown state"));
}

// Only the ready outcome is known; every other outcome string is refused.
Read<Landed> read_landed(const ui::Value& v) {
    TRY_READ(o, object_of(v));
    TRY_READ(outcome, text_at(**o, "outcome"));
    if (*outcome == "ready") {
        TRY_READ(version, text_at(**o, "version"));
        return Landed{Ready{std::move(*version)}};
    }
    return unexpected(std::string("unknown outcome"));
}

Read<Report> read_report(const ui::Value& v) {
    TRY_READ(o, object_of(v));
    TRY_READ(outcome, text_at(**o, "outcome"));
    if (*outcome == "running") {
        TRY_READ(version, text_at(**o, "version"));
        return Report{Running{std::move(*version)}};
    }
    if (*outcome == "recovered") {
        TRY_READ(version, text_at(**o, "version"));
        return Report{Recovered{std::move(*version)}};
    }
    return unexpected(std::string("unknown outcome"));
}

Read<Step> read_step(const ui::Value& v) {
    TRY_READ(o, object_of(v));
    TRY_READ(phase, text_at(**o, "phase"));
    if (*phase == "verifying") {
        TRY_READ(version, text_at(**o, "version"));
        return Step{Verifying{std::move(*version)}};
    }
    if (*phase == "installing") {
        TRY_READ(version, text_at(**o, "version"));
        return Step{Installing{std::move(*version)}};
    }
    if (*phase == "watching") {
        TRY_READ(version, text_at(**o, "version"));
        // A hold_secs value that ui::whole_number rejects fails the whole step, even though
        // version was readable.
        TRY_READ(hold, whole_at(**o, "hold_secs"));
        return Step{Watching{std::move(*version), *hold}};
    }
    if (*phase == "rolled_back") {
        TRY_READ(from, text_at(**o, "from"));
        TRY_READ(to, text_at(**o, "to"));
        return Step{RolledBack{std::move(*from), std::move(*to)}};
    }
    return unexpected(std::string("unknown phase"));
}

Read<Status> read_status(const ui::Value& v) {
    TRY_READ(o, object_of(v));
    TRY_READ(app, text_at(**o, "app"));
    // Only the presence of step is checked here and read_step does the rest, so its errors come
    // back unchanged, with no mention of the outer key.
    const ui::Value* step = (*o)->find("step");
    if (!step)
        return unexpected(missing("step"));
    TRY_READ(s, read_step(*step));
    return Status{std::move(*app), std::move(*s)};
}

// got and total are read independently; nothing here relates one to the other.
Read<Progress> read_progress(const ui::Value& v) {
    TRY_READ(o, object_of(v));
    TRY_READ(app, text_at(**o, "app"));
    TRY_READ(got, whole_at(**o, "got"));
    TRY_READ(total, whole_at(**o, "total"));
    return Progress{std::move(*app), *got, *total};
}

// A refusal object such as {"Apply":"disk full"} becomes Fail{Kind::Apply, "disk full"}: the only
// key names the step and its text value is the message.
Read<Fail> read_fail(const ui::Value& v) {
    TRY_READ(o, object_of(v));
    // Zero keys, or two or more, are refused before the key is looked at.
    if ((*o)->size() != 1)
        return unexpected(std::string("not exactly one key"));
    const ui::Member& only = (*o)->members().front();
    if (!only.value.is_text())
        return unexpected(std::string("message is not text"));
    static constexpr std::pair<const char*, Fail::Kind> kinds[] = {
        {"Check", Fail::Kind::Check},   {"Apply", Fail::Kind::Apply},
        {"Launch", Fail::Kind::Launch}, {"Chrome", Fail::Kind::Chrome},
        {"Open", Fail::Kind::Open},
    };
    // The key is matched against the five known names; the comparison is exact, so "apply" is an
    // unknown step.
    for (const auto& [key, kind] : kinds) {
        if (only.key == key)
            return Fail{kind, only.value.as_text()};
    }
    return unexpected(std::string("unknown step"));
}

// Null and undefined both count as an empty answer; anything else, even an empty object, is
// refused.
Read<Nothing> read_nothing(const ui::Value& v) {
    if (v.is_null() || v.is_undefined())
        return Nothing{};
    return unexpected(std::string("expected nothing"));
}

Read<std::string> read_text(const ui::Value& v) {
    if (!v.is_text())
        return unexpected(std::string("not text"));
    return v.as_text();
}

// Typed calls wrap reader errors as text values, and a text value is not an object, so such
// refusals always land on the fixed sentence here.
std::string refusal_text(const ui::Value& refusal) {
    auto fail = read_fail(refusal);
    return fail ? fail->message : std::string(unrecognisable_refusal);
}

namespace {

// Runs one host command and gives either the reader's record or a ui::Value error.
template <class T>
ui::Async<Call<T>> typed(std::string command, ui::Object args,
                         Read<T> (*reader)(const ui::Value&)) {
    Reply reply = co_await host_invoke(command, ui::Value(std::move(args)));
    // A refusal from the host is passed through as the value it arrived as, without being read.
    if (!reply.answered)
        co_return unexpected(std::move(reply.value));
    Read<T> record = reader(reply.value);
    // The reader's message becomes a text Value, which refusal_text shows as the fixed sentence
    // rather than as the message.
    if (!record)
        co_return unexpected(ui::Value(std::move(record).error()));
    co_return std::move(*record);
}

// Every per-app command sends the companion under the key companion; callers add further keys to
// the returned object.
ui::Object with_companion(std::string companion) {
    ui::Object o;
    o.set("companion", std::move(companion));
    return o;
}

} // namespace

ui::Async<Call<SelfDecision>> self_check() {
    return typed("self_check", {}, &read_self_decision);
}

ui::Async<Call<Landed>> apply_self_update() {
    return typed("apply_self_update", {}, &read_landed);
}

ui::Async<Call<Lineup>> lineup() {
    return typed("lineup", {}, &read_lineup);
}

ui::Async<Call<Decision>> check_app(std::string companion) {
    return typed("check_app", with_companion(std::move(companion)), &read_decision);
}

ui::Async<Call<Landed>> apply_update(std::string companion) {
    return typed("apply_update", with_companion(std::move(companion)), &read_landed);
}

// Sends the command launch with arguments {"companion": ..., "ask": {"watch": ...}}, nesting the
// launch options one level down.
ui::Async<Call<Report>> ask(std::string companion, LaunchAsk launch_ask) {
    ui::Object args = with_companion(std::move(companion));
    ui::Object asked;
    asked.set("watch", launch_ask.watch);
    args.set("ask", std::move(asked));
    return typed("launch", std::move(args), &read_report);
}

ui::Async<Call<Nothing>> open_link(std::string companion, Link link) {
    ui::Object args = with_companion(std::move(companion));
    // Only Site maps to site; any other Link value is sent as discord.
    args.set("link", link == Link::Site ? "site" : "discord");
    return typed("open_link", std::move(args), &read_nothing);
}

ui::Async<Call<std::string>> launcher_version() {
    return typed("launcher_version", {}, &read_text);
}

ui::Async<void> quit() {
    // The coroutine still waits for the host's answer before it finishes, so work after awaiting
    // quit comes after the reply; refusals and unreadable answers alike are discarded.
    Call<Nothing> dropped = co_await typed("close_window", {}, &read_nothing);
    (void)dropped;
}

} // namespace shell
