/*
 * Builds the launcher's usage note as JSON and tells it to a companion's server. tell_note needs
 * an install id and a run id, builds the body with telemetry_body, then runs exchange under a
 * steady_timer. exchange first asks with GET whether the install shares usage, decoding the answer
 * with decode_install_sharing, and POSTs the note only when sharing is true; one HttpClient
 * carries both requests. When the timer fires it abandons that client, and tell_note then counts a
 * failed outcome from an abandoned client as the deadline passing. Every path through tell_note
 * past the api check ends in one log line and returns nothing.
 */
#include "notes.hpp"

#include "base/log.hpp"
#include "native/install/client_id.hpp"
#include "native/net/http.hpp"
#include "native/net/manifest.hpp"
#include "native/net/strict_json.hpp"
#include "settings.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace kestrix::report {

namespace {

using Ordered = nlohmann::ordered_json;
constexpr std::string_view TARGET = "kestrix::report";

// The three ways an exchange fails. client_error carries the client's or reader's text for the
// unreachable and undecodable kinds and stays empty for CompanionAnswered, which carries the HTTP
// status instead.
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
        // Reached only with a kind value outside the enum, and gives an empty message.
        return {};
    }
};

// Kept means the upload got 204; SharingOff means the sharing answer was false or the upload got
// 409.
enum class Told { Kept, SharingOff };
using Outcome = Expected<Told, TellError>;

// Failed{3} gives {"kind":"failed","exit_code":3}; the other two outcomes give only "kind".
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
    // The else branch takes any event that is not UpdateInstalled to be FirstRun; with a third
    // alternative in the variant, std::get would throw bad_variant_access.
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

// The exchange of one note. One client serves both requests.
asio::awaitable<Outcome> exchange(net::HttpClient& client, const std::string& api,
                                  const std::string& install, std::string body) {
    using Kind = TellError::Kind;
    // The install id is appended to the query as it is.
    auto sharing_answer =
        co_await client.fetch(net::Request::get(api + "/api/telemetry/install?client=" + install));
    if (!sharing_answer) {
        const auto& e = sharing_answer.error();
        // A failure after the head is a failure to read the answer.
        Kind kind = e.kind == net::HttpError::Kind::Body ? Kind::SharingUndecodable
                                                         : Kind::CompanionUnreachable;
        co_return unexpected(TellError{kind, e.message()});
    }
    // Any status but 200, including other 2xx codes, ends the exchange before the note is sent.
    if (sharing_answer->status != 200) {
        co_return unexpected(TellError{Kind::CompanionAnswered, {}, sharing_answer->status});
    }
    auto sharing = decode_install_sharing(sharing_answer->body);
    if (!sharing) {
        // Wraps the reader's text in a Decode HttpError with the answer's URL, so the message
        // reads like the client's own errors.
        net::HttpError e{net::HttpError::Kind::Decode, sharing_answer->url, sharing.error()};
        co_return unexpected(TellError{Kind::SharingUndecodable, e.message()});
    }
    // With sharing off, no POST is made at all.
    if (!*sharing) {
        co_return Told::SharingOff;
    }
    // Named, not a temporary of the co_await: g++ 12 frees such a temporary twice.
    net::Request note{.method = "POST",
                      .url = api + "/api/telemetry/launcher",
                      .content_type = "application/json",
                      .body = std::move(body)};
    auto upload = co_await client.fetch(std::move(note), 0);
    if (!upload) {
        co_return unexpected(TellError{Kind::CompanionUnreachable, upload.error().message()});
    }
    // 204 means kept, 409 means the server refuses because sharing is off, and any other status is
    // an error carrying that status.
    if (upload->status == 204) {
        co_return Told::Kept;
    }
    if (upload->status == 409) {
        co_return Told::SharingOff;
    }
    co_return unexpected(TellError{Kind::CompanionAnswered, {}, upload->status});
}

} // namespace

// ordered_json keeps insertion order, so "sender" comes before "notes" and the sender's keys keep
// the order written here. dump(-1) is compact, and the replace handler writes U+FFFD for
// ill-formed UTF-8 in a string instead of throwing.
std::string telemetry_body(const Sender& sender, const NoteEvent& event) {
    Ordered body = Ordered::object();
    body["sender"] = Ordered::object();
    body["sender"]["install"] = sender.install;
    body["sender"]["run"] = sender.run;
    body["sender"]["version"] = sender.version;
    body["sender"]["os"] = net::OS_TAG;
    body["sender"]["channel"] = net::RELEASE_CHANNEL;
    Ordered note = Ordered::object();
    // Always 0, because the single note is built and sent in the same call.
    note["ago_ms"] = std::uint32_t{0};
    note["event"] = event_json(event);
    body["notes"] = Ordered::array({note});
    return body.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

// Reads a record with one required key, "sharing". The callback's error text, here the as_bool
// failure for a non-bool value, is what stops the read and becomes the returned error.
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

asio::awaitable<void> tell_note(Teller teller, NoteEvent note, apps::AppRecord companion) {
    // With no api, there is nothing to tell and no log line is written.
    if (!companion.api) {
        co_return;
    }
    const std::string app(companion.id);
    auto install = install::client_id();
    if (!install) {
        log::warn(TARGET, "no install id, so the launcher tells nothing", {{"app", app}});
        co_return;
    }
    if (!teller.run) {
        log::warn(TARGET, "no run id was minted, so the launcher tells nothing", {{"app", app}});
        co_return;
    }
    std::string body = telemetry_body({*install, *teller.run, teller.version}, note);
    const net::Parties& parties = teller.network.parties;
    // A record naming the compiled-in server is redirected to the network parties' companion_api;
    // any other api is used as it is.
    std::string api = *companion.api == settings::COMPANION_API ? parties.companion_api
                                                                : std::string(*companion.api);

    asio::steady_timer deadline(co_await asio::this_coro::executor, teller.deadline);
    // When the deadline passes first, the client's transfer is taken out where it stands and
    // the exchange ends at once with it.
    auto client = std::make_shared<net::HttpClient>(teller.network.transfers, parties.ca_file);
    deadline.async_wait([client](std::error_code ec) {
        if (!ec) {
            client->abandon();
        }
    });
    std::optional<Outcome> outcome = co_await exchange(*client, api, *install, std::move(body));
    // After cancel, a wait that has not fired runs its handler with an error code, so it never
    // abandons a finished exchange.
    deadline.cancel();
    // Only a failure is reclassified: a success that finished before abandonment is still logged
    // as told. outcome is always set at this point.
    if (!*outcome && client->abandoned()) {
        outcome.reset();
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
