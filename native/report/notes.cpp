#include "notes.hpp"

#include "native/install/client_id.hpp"
#include "native/log.hpp"
#include "native/net/http.hpp"
#include "native/net/manifest.hpp"
#include "native/net/strict_json.hpp"
#include "native/report/run.hpp"
#include "settings.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrix::report {

namespace {

using Ordered = nlohmann::ordered_json;
constexpr std::string_view TARGET = "kestrix::report";

struct TellError {
    enum class Kind { CompanionUnreachable, CompanionAnswered, SharingUndecodable };
    Kind kind;
    std::string client_error; // the HTTPS client's error text
    std::uint16_t status = 0;

    std::string message() const {
        switch (kind) {
        case Kind::CompanionUnreachable:
            return fmt::format("the companion's server is unreachable: {}", client_error);
        case Kind::CompanionAnswered:
            return fmt::format("the companion's server answered {}", status);
        case Kind::SharingUndecodable:
            return fmt::format("the install's sharing answer would not decode: {}", client_error);
        }
        return {};
    }
};

enum class Told { Kept, SharingOff };
using Outcome = Expected<Told, TellError>;

Ordered outcome_json(const FirstRunOutcome& outcome) {
    Ordered out = Ordered::object();
    struct {
        Ordered& out;
        void operator()(const FirstRunOutcome::Passed&) const { out["kind"] = "passed"; }
        void operator()(const FirstRunOutcome::LeftByItself&) const {
            out["kind"] = "left_by_itself";
        }
        void operator()(const FirstRunOutcome::Failed& f) const {
            out["kind"] = "failed";
            out["exit_code"] = f.exit_code;
        }
    } visitor{out};
    std::visit(visitor, outcome.value);
    return out;
}

Ordered event_json(const NoteEvent& event) {
    Ordered out = Ordered::object();
    if (const auto* u = std::get_if<NoteEvent::UpdateInstalled>(&event.value)) {
        out["name"] = "update_installed";
        out["props"] = Ordered::object();
        out["props"]["from"] = u->from;
        out["props"]["to"] = u->to;
    } else {
        const auto& f = std::get<NoteEvent::FirstRun>(event.value);
        out["name"] = "first_run";
        out["props"] = Ordered::object();
        out["props"]["version"] = f.version;
        out["props"]["outcome"] = outcome_json(f.outcome);
    }
    return out;
}

// The exchange of one note, on the blocking pool; `abandoned` is set when the deadline passed.
Outcome exchange(const std::string& api, const std::string& ca_file, const std::string& install,
                 const std::string& body, const std::function<bool()>& abandoned) {
    using Kind = TellError::Kind;
    net::HttpClient client(ca_file);
    auto sharing_answer = client.fetch(
        net::Request::get(api + "/api/telemetry/install?client=" + install), 200, abandoned);
    if (!sharing_answer) {
        const auto& e = sharing_answer.error();
        // A failure after the head is a failure to read the answer.
        Kind kind = e.kind == net::HttpError::Kind::Body ? Kind::SharingUndecodable
                                                         : Kind::CompanionUnreachable;
        return unexpected(TellError{kind, e.message()});
    }
    if (sharing_answer->status != 200) {
        return unexpected(TellError{Kind::CompanionAnswered, {}, sharing_answer->status});
    }
    auto sharing = decode_install_sharing(sharing_answer->body);
    if (!sharing) {
        net::HttpError e{net::HttpError::Kind::Decode, sharing_answer->url, sharing.error()};
        return unexpected(TellError{Kind::SharingUndecodable, e.message()});
    }
    if (!*sharing) {
        return Told::SharingOff;
    }
    auto upload = client.fetch(net::Request{.method = "POST",
                                            .url = api + "/api/telemetry/launcher",
                                            .content_type = "application/json",
                                            .body = body},
                               0, abandoned);
    if (!upload) {
        return unexpected(TellError{Kind::CompanionUnreachable, upload.error().message()});
    }
    if (upload->status == 204) {
        return Told::Kept;
    }
    if (upload->status == 409) {
        return Told::SharingOff;
    }
    return unexpected(TellError{Kind::CompanionAnswered, {}, upload->status});
}

// What the waiting task, its deadline timer and the transfer thread share. The first of the
// transfer and the timer to settle wakes the task; the transfer may outlive the task when the
// deadline passes first, and then notices `abandoned` and stops.
struct Race {
    explicit Race(asio::any_io_executor executor) : timer(std::move(executor)) {}
    asio::steady_timer timer;
    std::mutex mutex;
    bool settled = false;
    std::optional<Outcome> outcome; // empty once settled: the deadline came first
    std::function<void()> wake;
    std::atomic<bool> abandoned{false};

    // Under the lock: the one wake-up, taken so that it runs exactly once.
    std::function<void()> settle(std::optional<Outcome> result) {
        if (settled) {
            return {};
        }
        settled = true;
        outcome = std::move(result);
        if (!outcome) {
            abandoned = true;
        }
        return std::exchange(wake, {});
    }
};

using Work = std::function<Outcome(const std::function<bool()>& abandoned)>;

// Starts the exchange on the blocking pool and the deadline timer; the awaitable completes when
// the first of them settles the race. A plain function, not a coroutine, so that its arguments
// live in the initiation only.
asio::awaitable<void> first_of(std::shared_ptr<Race> race, asio::thread_pool& pool,
                               std::chrono::milliseconds deadline, Work work) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [race, &pool, deadline, work = std::move(work)](auto handler) mutable {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            race->wake = [shared] {
                auto executor = asio::get_associated_executor(*shared);
                asio::post(executor, std::move(*shared));
            };
            race->timer.expires_after(deadline);
            race->timer.async_wait([race](std::error_code) {
                std::function<void()> wake;
                {
                    std::lock_guard lock(race->mutex);
                    wake = race->settle(std::nullopt);
                }
                if (wake) {
                    wake();
                }
            });
            asio::post(pool, [race, work = std::move(work)] {
                auto result = work([&race] { return race->abandoned.load(); });
                std::function<void()> wake;
                {
                    std::lock_guard lock(race->mutex);
                    wake = race->settle(std::move(result));
                }
                if (wake) {
                    race->timer.cancel();
                    wake();
                }
            });
        },
        asio::use_awaitable);
}

} // namespace

std::string telemetry_body(const Sender& sender, const NoteEvent& event) {
    Ordered body = Ordered::object();
    body["sender"] = Ordered::object();
    body["sender"]["install"] = sender.install;
    body["sender"]["run"] = sender.run;
    body["sender"]["version"] = sender.version;
    body["sender"]["os"] = net::OS_TAG;
    body["sender"]["channel"] = net::RELEASE_CHANNEL;
    Ordered note = Ordered::object();
    note["ago_ms"] = std::uint32_t{0};
    note["event"] = event_json(event);
    body["notes"] = Ordered::array({note});
    return body.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

Expected<bool, std::string> decode_install_sharing(std::string_view text) {
    static constexpr std::array<std::string_view, 1> keys{"sharing"};
    static constexpr std::array<bool, 1> required{true};
    static constexpr net::RecordShape shape{"struct InstallSharing", keys, required, 1};
    bool sharing = false;
    auto read = net::read_record(
        text, shape, [&](std::size_t, net::JsonScalar&& value) -> std::optional<std::string> {
            auto b = net::as_bool(value);
            if (!b) {
                return b.error();
            }
            sharing = *b;
            return std::nullopt;
        });
    if (!read) {
        return unexpected(std::move(read).error());
    }
    return sharing;
}

asio::awaitable<void> tell_note(commands::Context& ctx, NoteEvent note, apps::AppRecord companion) {
    if (!companion.api) {
        co_return;
    }
    const std::string app(companion.id);
    auto install = install::client_id();
    if (!install) {
        log::warn(TARGET, "no install id, so the launcher tells nothing", {{"app", app}});
        co_return;
    }
    auto run = ctx.app.state().get<Run>();
    if (!run) {
        log::warn(TARGET, "no run id was minted, so the launcher tells nothing", {{"app", app}});
        co_return;
    }
    std::string body = telemetry_body({*install, run->value, ctx.app.package_version()}, note);
    std::string api = *companion.api == settings::COMPANION_API ? ctx.parties.companion_api
                                                                : std::string(*companion.api);

    Work work = [api, ca_file = ctx.parties.ca_file, install = *install,
                 body = std::move(body)](const std::function<bool()>& abandoned) {
        return exchange(api, ca_file, install, body, abandoned);
    };
    auto race = std::make_shared<Race>(co_await asio::this_coro::executor);
    co_await first_of(race, ctx.app.blocking_pool(), ctx.timings.note_deadline, std::move(work));
    std::optional<Outcome> outcome;
    {
        std::lock_guard lock(race->mutex);
        outcome = std::move(race->outcome);
    }
    if (!outcome) {
        log::warn(TARGET, "the launcher's note was not told in time",
                  {{"app", app}, {"elapsed", "deadline has elapsed"}});
    } else if (!*outcome) {
        log::warn(TARGET, "the launcher's note was not told",
                  {{"app", app}, {"error", outcome->error().message()}});
    } else if (**outcome == Told::Kept) {
        log::info(TARGET, "the companion's server kept the launcher's note", {{"app", app}});
    } else {
        log::info(TARGET, "usage sharing is off for this install, so nothing was told",
                  {{"app", app}});
    }
}

} // namespace kestrix::report
