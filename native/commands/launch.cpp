// Starts the installed version of a companion and, for the first start of a fresh version,
// holds it for a while and looks once whether it still runs; a fresh version that died in the
// hold is rolled back to the one used before.
#include "launch.hpp"

#include "base/log.hpp"
#include "bodies.hpp"
#include "native/install/store.hpp"
#include "native/net/manifest.hpp"
#include "native/report/notes.hpp"
#include "window.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <vector>

namespace kestrix::commands {

namespace {

// Log target shared by every message this command writes.
constexpr std::string_view TARGET = "kestrix::commands";

// Builds the command's reply, for example report_json("running", "1.2.0") gives
// {"outcome":"running","version":"1.2.0"}. The version goes through nlohmann's dump with the
// replace handler, so ill-formed UTF-8 becomes U+FFFD instead of throwing. The outcome is pasted
// in raw, so it must be a plain literal with no quotes or backslashes.
std::string report_json(std::string_view outcome, std::string_view version) {
    const auto text =
        nlohmann::json(version).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return fmt::format(R"({{"outcome":"{}","version":{}}})", outcome, text);
}

// Stores the app id in picked.txt in the launcher folder, which lineup reads back to pre-select
// it. A missing install root is folded into the same Release<void> error, so both cases give one
// warning and the launch goes on.
void note_picked(const apps::AppRecord& app) {
    auto path = install::local_path(install::LAUNCHER_FOLDER, "picked.txt");
    auto written = path ? install::write_pointer(*path, app.id)
                        : Release<void>(unexpected(std::move(path).error()));
    if (!written) {
        log::warn(TARGET, "the companion used last would not be written down",
                  {{"app", std::string(app.id)}, {"error", written.error().message()}});
    }
}

// Resolves the executable for this version and spawns it, returning either failure unchanged.
Release<os::Child> start_version(const apps::AppRecord& app, const std::string& version) {
    auto exe = install::version_exe(app, version);
    if (!exe) {
        return unexpected(std::move(exe).error());
    }
    return spawn_companion(*exe, version);
}

// No exit code means the process was still running when the hold ended. For example, an exit of
// 0xFFFFFFFF is reported as Failed{-1}.
report::FirstRunOutcome outcome_of(const std::optional<std::uint32_t>& exit) {
    if (!exit) {
        return {report::FirstRunOutcome::Passed{}};
    }
    if (*exit == 0) {
        return {report::FirstRunOutcome::LeftByItself{}};
    }
    // The note carries the same 32 bits as a signed number.
    return {report::FirstRunOutcome::Failed{static_cast<std::int32_t>(*exit)}};
}

} // namespace

// The os::spawn failure text is wrapped in InstallFailed, so the refusal reads "install failed:
// cannot launch …".
Release<os::Child> spawn_companion(const std::filesystem::path& exe, std::string_view version) {
    const std::vector<std::string> args{"--version", std::string(version)};
    const std::vector<os::EnvVar> env{{"SKN_RELEASE_CHANNEL", std::string(net::RELEASE_CHANNEL)}};
    auto child = os::spawn(exe, args, env);
    if (!child) {
        return install_failed(fmt::format("cannot launch {}: {}", exe.string(), child.error()));
    }
    return std::move(*child);
}

// Example: 5 gives "exit code: 5", while 2147483649 has the top bit set and gives "exit code:
// 0x80000001".
std::string exit_code_words(std::uint32_t code) {
    if (code & 0x80000000u) {
        return fmt::format("exit code: 0x{:x}", code);
    }
    return fmt::format("exit code: {}", code);
}

// The order of steps is: look up the companion, read its current.txt, note the pick, start the
// process and hide the window. Without watch it answers at once. With watch it waits the hold,
// looks once at the exit state, sends the first-run note, then passes, accepts a clean exit, or
// rolls back and starts the restored version.
asio::awaitable<Reply> launch(Context& ctx, std::string companion, LaunchAsk ask) {
    auto found = lookup_companion(companion);
    if (!found) {
        co_return unexpected(std::move(found).error());
    }
    const apps::AppRecord app = *found;
    const std::string id(app.id);

    // Every child started here is let go (its handles closed) before the answer, and the
    // window comes back if this command hid it.
    os::Child fresh;
    bool hidden = false;
    // Captures fresh and hidden by reference, so each failure releases whichever child is held at
    // that moment. It shows the window only once this command has hidden it.
    auto failed = [&](const ReleaseError& error) -> Reply {
        const std::string message = error.message();
        log::error(TARGET, "launch failed", {{"app", id}, {"error", message}});
        fresh.release();
        if (hidden) {
            show_main_window(ctx.app);
        }
        return unexpected(Fail::launch(message));
    };

    // An error here means the pointer could not be read; an empty optional means nothing is
    // installed.
    auto current = install::read_pointer(app.folder, "current.txt");
    if (!current) {
        co_return failed(current.error());
    }
    if (!*current) {
        co_return failed(ReleaseError::InstallFailed{
            fmt::format("{} is not installed, so there is nothing to launch", app.name)});
    }
    const std::string version = std::move(**current);

    // Before the start, so a start that fails still counts as the companion used last.
    note_picked(app);

    auto started = start_version(app, version);
    if (!started) {
        co_return failed(started.error());
    }
    fresh = std::move(*started);
    // hidden is set even if the best-effort hide failed, so a later failure still asks for the
    // window back.
    hide_main_window(ctx.app);
    hidden = true;

    // Unwatched starts get no hold, no note and no rollback, and the window stays hidden.
    if (!ask.watch) {
        fresh.release();
        co_return report_json("running", version);
    }

    // The page is told HEALTH_HOLD_SECS, but the timer below waits ctx.timings.hold.
    emit_status(ctx.app, id, Step{Step::Watching{version, HEALTH_HOLD_SECS}});
    asio::steady_timer hold(co_await asio::this_coro::executor, ctx.timings.hold);
    // Suspends only this coroutine on its executor, not the thread.
    co_await hold.async_wait(asio::use_awaitable);

    auto look = fresh.try_exit_code();
    if (!look) {
        co_return failed(ReleaseError::InstallFailed{
            fmt::format("cannot read the launched app's state: {}", look.error())});
    }
    const std::optional<std::uint32_t> exit = *look;

    // The note is sent for every outcome, a pass included, before any branch.
    report::NoteEvent note{report::NoteEvent::FirstRun{version, outcome_of(exit)}};
    co_await report::tell_note(ctx, std::move(note), app);

    if (!exit) {
        fresh.release();
        co_return report_json("running", version);
    }
    if (*exit == 0) {
        log::info(TARGET,
                  "fresh version left without a failure inside the health hold: closed by the "
                  "player, or giving way to a companion already open",
                  {{"app", id}, {"version", version}});
        // A clean exit is not rolled back and is still answered as "running".
        co_return report_json("running", version);
    }

    log::error(TARGET, "fresh version died inside the health hold",
               {{"app", id}, {"version", version}, {"exit", exit_code_words(*exit)}});
    // The version that roll_back returns is the one started next and named in the reply.
    auto restored = install::roll_back(app.folder);
    if (!restored) {
        co_return failed(restored.error());
    }
    emit_status(ctx.app, id, Step{Step::RolledBack{version, *restored}});
    auto again = start_version(app, *restored);
    if (!again) {
        // If the restored version will not start, failed releases the dead fresh child and shows
        // the window.
        co_return failed(again.error());
    }
    // The restored version is not watched.
    again->release();
    show_main_window(ctx.app);
    co_return report_json("recovered", *restored);
}

} // namespace kestrix::commands
