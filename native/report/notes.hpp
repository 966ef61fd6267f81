#pragma once
// Usage notes to a companion's own server: asked before every note whether sharing is on,
// bounded by one deadline, never failing the command that sends them.
#include "base/expected.hpp"
#include "native/apps.hpp"
#include "native/net/parties.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrix::report {

struct FirstRunOutcome {
    struct Passed {};
    struct LeftByItself {};
    struct Failed {
        std::int32_t exit_code;
    };
    std::variant<Passed, LeftByItself, Failed> value;
};

struct NoteEvent {
    struct UpdateInstalled {
        std::string from;
        std::string to;
    };
    struct FirstRun {
        std::string version;
        FirstRunOutcome outcome;
    };
    std::variant<UpdateInstalled, FirstRun> value;
};

// Who tells: the install, this process's run and the launcher's version.
struct Sender {
    std::string install;
    std::string run;
    std::string version;
};

// The upload's body: compact JSON, keys in their fixed order, one note with ago_ms 0.
std::string telemetry_body(const Sender& sender, const NoteEvent& event);

// The sharing answer: {"sharing":bool,...} or [bool]; the error is the JSON reader's message.
Expected<bool, std::string> decode_install_sharing(std::string_view body);

// What a note needs of the program: the network, the deadline of one exchange, this
// process's run id (none when none was minted) and the launcher's own version.
struct Teller {
    net::Network network;
    std::chrono::milliseconds deadline;
    std::optional<std::string> run;
    std::string version;
};

// Never fails; every outcome ends in one log line. The exchange with the companion's server
// runs under the teller's deadline; when the deadline passes, its transfer is taken out where
// it stands and nothing more is sent. A record whose `api` is the compiled-in companion server
// is told at the parties' companion_api.
asio::awaitable<void> tell_note(Teller teller, NoteEvent note, apps::AppRecord companion);

} // namespace kestrix::report
