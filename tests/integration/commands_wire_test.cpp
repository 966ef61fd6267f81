// The wire from both ends: every event and answer shape that the program writes, read back with
// the page's own readers. Each side has tests of its own; this one fails when a key, a tag or a
// value's type is changed on one side only.
#include "fixtures/parties.hpp"
#include "lanes/lanes.hpp"
#include "native/commands/dispatcher.hpp"
#include "native/commands/fail.hpp"
#include "native/commands/window.hpp"
#include "shell/wire.hpp"
#include "support/fixture_program.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <variant>

namespace kestrix::commands {
namespace {

using namespace std::chrono_literals;
using fixtures::Reply;
using nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace page = ::shell;

// Path of the manifest on the release server.
constexpr const char* MANIFEST = "/api/release/manifest";
// Orlune's folder below root, where the launch tests place executables and pointer files.
const fs::path ORLUNE = fs::path("Corvane") / "Apps" / "Orlune";

// A JSON text as the page's script world holds it once parsed: numbers are doubles, objects
// keep their keys in order.
ui::Value page_value(const ordered_json& j) {
    // Converts parsed JSON into the page's value type, recursing through arrays and objects.
    switch (j.type()) {
    case ordered_json::value_t::null:
        return ui::Null{};
    case ordered_json::value_t::boolean:
        return j.get<bool>();
    case ordered_json::value_t::string:
        return j.get<std::string>();
    case ordered_json::value_t::array: {
        ui::Array out;
        for (const auto& item : j) {
            out.push_back(page_value(item));
        }
        return out;
    }
    case ordered_json::value_t::object: {
        // ordered_json yields keys in text order, so the object is built in the order they were
        // written.
        ui::Object out;
        for (const auto& [key, item] : j.items()) {
            out.set(key, page_value(item));
        }
        return out;
    }
    default:
        // Every number kind reaches this branch and becomes a double; 5368709120 is below 2^53, so
        // it stays exact.
        return j.get<double>();
    }
}

// Parses a JSON text and converts it to a page value in one step.
ui::Value parsed(std::string_view text) {
    return page_value(ordered_json::parse(text));
}

// The page's records as one line each, so that a case states what the page understood.
std::string describe(const page::Step& step) {
    // The final else is the one alternative left, read for its from and to.
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, page::Verifying>) {
                return "verifying " + s.version;
            } else if constexpr (std::is_same_v<S, page::Installing>) {
                return "installing " + s.version;
            } else if constexpr (std::is_same_v<S, page::Watching>) {
                return fmt::format("watching {} for {}", s.version, s.hold_secs);
            } else {
                return "rolled back from " + s.from + " to " + s.to;
            }
        },
        step);
}

// An event as the page's listener receives it (the shell's envelope), read by the page's lanes.
std::string read_event(const testing::Emitted& e) {
    // Wraps the payload as the shell's envelope does, with the event name, id 0 and the parsed
    // payload.
    ui::Value event = ui::Object{{"event", e.event}, {"id", 0}, {"payload", parsed(e.payload)}};
    if (e.event == "launcher-status") {
        // A failed read gives "unreadable status" with the raw payload, so the mismatch shows in
        // the test output.
        auto status = lanes::read_status_envelope(event);
        return status ? status->payload.app + ": " + describe(status->payload.step)
                      : "unreadable status " + e.payload;
    }
    if (e.event == "launcher-progress") {
        auto progress = lanes::read_progress_envelope(event);
        return progress ? fmt::format("{}: {} of {}", progress->payload.app, progress->payload.got,
                                      progress->payload.total)
                        : "unreadable progress " + e.payload;
    }
    // An event name the page has no reader for.
    return "unknown event " + e.event;
}

std::vector<std::string> read_events(const testing::FakeApp& app) {
    std::vector<std::string> out;
    for (const auto& e : app.emitted()) {
        out.push_back(read_event(e));
    }
    return out;
}

// One status for each kind of step and three progress events, read back in the order they were
// emitted.
TEST(CommandsWireTest, EveryStepAndProgressReadsBackAsSent) {
    testing::FakeApp app;
    emit_status(app, "companion", Step{Step::Verifying{"1.5.0"}});
    emit_status(app, "companion", Step{Step::Installing{"1.5.0"}});
    emit_status(app, "orlune", Step{Step::Watching{"2.0", 12}});
    emit_status(app, "orlune", Step{Step::RolledBack{"2.0", "1.9"}});
    emit_progress(app, "companion", 0, 900);
    emit_progress(app, "orlune", 300, 900);
    // Past 32 bits, as a large payload's size is.
    emit_progress(app, "companion", 5'368'709'120, 5'368'709'121);
    EXPECT_EQ(read_events(app), (std::vector<std::string>{
                                    "companion: verifying 1.5.0",
                                    "companion: installing 1.5.0",
                                    "orlune: watching 2.0 for 12",
                                    "orlune: rolled back from 2.0 to 1.9",
                                    "companion: 0 of 900",
                                    "orlune: 300 of 900",
                                    "companion: 5368709120 of 5368709121",
                                }));
}

// Reads an answer or a refusal the way the page's typed calls do.
using PageReader = std::function<std::string(const ui::Value&)>;

// Pairs a page read function with a describer. A read that fails becomes "unreadable: " plus its
// error, so a shape the page rejects still yields a comparable string.
template <class T, class Describe>
PageReader reader(page::Read<T> (*read)(const ui::Value&), Describe describe_record) {
    return [read, describe_record](const ui::Value& v) -> std::string {
        auto record = read(v);
        return record ? describe_record(*record) : "unreadable: " + record.error();
    };
}

// launch gets an " offline" suffix when flagged; the last branch is install.
const PageReader DECISION = reader(&page::read_decision, [](const page::Decision& d) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, page::Launch>) {
                return "launch " + s.version + (s.offline ? " offline" : "");
            } else if constexpr (std::is_same_v<S, page::Update>) {
                return "update " + s.from + " to " + s.to;
            } else {
                return "install " + s.version;
            }
        },
        d);
});

// The last branch is the behind case, with from and to.
const PageReader SELF_DECISION = reader(&page::read_self_decision, [](const page::SelfDecision& d) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, page::Current>) {
                return "current";
            } else if constexpr (std::is_same_v<S, page::Unasked>) {
                return "unasked";
            } else {
                return "behind " + s.from + " to " + s.to;
            }
        },
        d);
});

// std::get throws if the read landed holds anything other than Ready.
const PageReader LANDED = reader(&page::read_landed, [](const page::Landed& l) {
    return "ready " + std::get<page::Ready>(l).version;
});

const PageReader REPORT = reader(&page::read_report, [](const page::Report& r) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            // Running reads as "running"; the other alternative reads as "recovered".
            return (std::is_same_v<S, page::Running> ? "running " : "recovered ") + s.version;
        },
        r);
});

// Each listed app as "id (name, game); ", followed by the picked id.
const PageReader LINEUP = reader(&page::read_lineup, [](const page::Lineup& l) {
    std::string out;
    for (const auto& listed : l.apps) {
        out += listed.id + " (" + listed.name + ", " + listed.game + "); ";
    }
    return out + "picked " + l.picked;
});

const PageReader NOTHING =
    reader(&page::read_nothing, [](const page::Nothing&) { return std::string("nothing"); });

// Reads a plain string answer unchanged.
const PageReader TEXT = reader(&page::read_text, [](const std::string& s) { return s; });

// Indexes by the enum's value, so the array must list the kinds in Fail::Kind's order.
std::string kind_name(page::Fail::Kind kind) {
    static constexpr const char* names[] = {"Check", "Apply", "Launch", "Chrome", "Open"};
    return names[static_cast<int>(kind)];
}

// A refusal: a Fail the page reads, or the one sentence it shows for anything else.
std::string read_refusal(const ui::Value& v) {
    // Anything that is not a Fail is shown through refusal_text, the page's one sentence for
    // unknown refusals.
    auto fail = page::read_fail(v);
    if (!fail) {
        return "shown as: " + page::refusal_text(v);
    }
    return kind_name(fail->kind) + ": " + fail->message;
}

TEST(CommandsWireTest, EveryFailKindReadsBackWithItsMessage) {
    // The messages include quotes and a newline, which must survive the JSON round trip.
    const std::pair<Fail, std::string> cases[] = {
        {Fail::check("c \"quoted\""), "Check: c \"quoted\""},
        {Fail::apply("a"), "Apply: a"},
        {Fail::launch("l"), "Launch: l"},
        {Fail::chrome("w"), "Chrome: w"},
        {Fail::open("o\nnext"), "Open: o\nnext"},
    };
    for (const auto& [fail, expected] : cases) {
        // Each Fail is written to JSON text and parsed back the way the page receives it.
        EXPECT_EQ(read_refusal(parsed(fail_to_json(fail).dump())), expected);
    }
}

// Every answer shape, made by the command bodies through the dispatcher as the page calls them.
class CommandsWireAnswersTest : public ::testing::Test, protected fixtures::Loopback {
protected:
    // A run id, successful telemetry endpoints and a 3-second hold for watched launches.
    CommandsWireAnswersTest() {
        app.state().manage(report::Run{"run-1"});
        companion.route("/api/telemetry/install", Reply::with(200, R"({"sharing":true})"));
        companion.route("/api/telemetry/launcher", Reply::with(204));
        ctx.timings.hold = 3s;
    }
    // Stops every program placed to keep running, so none outlives its test.
    ~CommandsWireAnswersTest() override {
        for (const auto& program : running_) {
            testing::stop_program(program);
        }
    }

    // The answer as the page read it: "answer <record>" or "refusal <Fail or sentence>".
    std::string call(const std::string& command, shell::Json args, const PageReader& read) {
        // invoke_handler must accept the call. wait then gives "resolve:" plus the answer, and
        // anything else is taken to carry a 7-character prefix before its JSON.
        auto responder = std::make_shared<testing::RecordingResponder>();
        EXPECT_TRUE(dispatcher_.invoke_handler({command, std::move(args), "main", responder}))
            << command;
        std::string got = responder->wait();
        if (got.starts_with("resolve:")) {
            return "answer " + read(parsed(got.substr(8)));
        }
        return "refusal " + read_refusal(parsed(got.substr(7)));
    }

    // Serves only a manifest, with the digest of "x", for commands that never download.
    void publish_manifest(std::string_view version) {
        auto m = key.manifest(version, release.url("/payload"), testing::bytes_of("x"));
        release.route(MANIFEST, Reply::with(200, m.dump()));
    }

    // Serves a manifest signed for payload and the payload itself.
    void publish_payload(std::string_view version, const std::string& payload) {
        auto m = key.manifest(version, release.url("/payload"), testing::bytes_of(payload));
        release.route(MANIFEST, Reply::with(200, m.dump()));
        release.route("/payload", Reply::with(200, payload));
    }

    // Places a fixture program at versions/<version>/orlune.exe with the given behaviour.
    // keeps_running records it so the destructor stops it.
    fs::path orlune(const std::string& version, const std::string& behaviour, bool keeps_running) {
        auto exe = root / ORLUNE / "versions" / version / "orlune.exe";
        testing::place_program(exe, behaviour);
        if (keeps_running) {
            running_.push_back(exe);
        }
        return exe;
    }

    // Built from ctx, which the Loopback base has already set up.
    Dispatcher dispatcher_{ctx};
    std::vector<fs::path> running_;
};

// Commands answered inline. A window error turns close_window into a Chrome refusal. A missing
// companion argument is refused by the shell in plain text, which the page shows as its fixed
// sentence.
TEST_F(CommandsWireAnswersTest, InlineAnswersAndRefusals) {
    root.put("Corvane/Launcher/picked.txt", "orlune");
    EXPECT_EQ(call("lineup", shell::Json::object(), LINEUP),
              "answer companion (Skarnet, BRAKKON); orlune (Orlune, DUNMERE); picked orlune");
    EXPECT_EQ(call("launcher_version", shell::Json::object(), TEXT), "answer 0.3.6");
    EXPECT_EQ(call("close_window", shell::Json::object(), NOTHING), "answer nothing");
    app.window_error = "the window is gone";
    EXPECT_EQ(call("close_window", shell::Json::object(), NOTHING),
              "refusal Chrome: the window is gone");
    EXPECT_EQ(call("check_app", {{"companion", "nope"}}, DECISION),
              "refusal Check: `nope` is not a companion this launcher knows");
    // The shell's own refusals are plain text, which the page shows as its one sentence.
    EXPECT_EQ(call("check_app", shell::Json::object(), DECISION),
              std::string("refusal shown as: ") + page::unrecognisable_refusal);
}

// No current.txt gives install, 1.2.0 against 1.5.0 gives update, a matching version gives launch,
// and a 404 gives an offline launch.
TEST_F(CommandsWireAnswersTest, EveryDecisionOfACheck) {
    const shell::Json skarnet = {{"companion", "companion"}};
    publish_manifest("1.5.0");
    EXPECT_EQ(call("check_app", skarnet, DECISION), "answer install 1.5.0");
    root.put("Skarnet/current.txt", "1.2.0");
    EXPECT_EQ(call("check_app", skarnet, DECISION), "answer update 1.2.0 to 1.5.0");
    publish_manifest("1.2.0");
    EXPECT_EQ(call("check_app", skarnet, DECISION), "answer launch 1.2.0");
    release.route(MANIFEST, Reply::with(404));
    EXPECT_EQ(call("check_app", skarnet, DECISION), "answer launch 1.2.0 offline");
}

// The launcher reports version 0.3.6: 0.3.7 published reads as behind, 0.3.6 reads as current, and
// a 404 reads as unasked.
TEST_F(CommandsWireAnswersTest, EveryDecisionOfTheSelfCheck) {
    publish_manifest("0.3.7");
    EXPECT_EQ(call("self_check", shell::Json::object(), SELF_DECISION),
              "answer behind 0.3.6 to 0.3.7");
    publish_manifest("0.3.6");
    EXPECT_EQ(call("self_check", shell::Json::object(), SELF_DECISION), "answer current");
    release.route(MANIFEST, Reply::with(404));
    EXPECT_EQ(call("self_check", shell::Json::object(), SELF_DECISION), "answer unasked");
}

// A 3000-byte update answers ready with progress from 0 to 3000, then verifying and installing. A
// 500 manifest is then refused as Apply.
TEST_F(CommandsWireAnswersTest, AnUpdateLandsWithItsEvents) {
    const std::string payload(3000, 'p');
    publish_payload("1.5.0", payload);
    EXPECT_EQ(call("apply_update", {{"companion", "companion"}}, LANDED), "answer ready 1.5.0");
    auto events = read_events(app);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), "companion: 0 of 3000");
    EXPECT_EQ(events[events.size() - 3], "companion: 3000 of 3000");
    EXPECT_EQ(events[events.size() - 2], "companion: verifying 1.5.0");
    EXPECT_EQ(events.back(), "companion: installing 1.5.0");
    release.route(MANIFEST, Reply::with(500));
    EXPECT_EQ(call("apply_update", {{"companion", "companion"}}, LANDED),
              "refusal Apply: the release server answered 500");
}

TEST_F(CommandsWireAnswersTest, EveryReportOfALaunchWithItsEvents) {
    const shell::Json unwatched = {{"companion", "orlune"}, {"ask", {{"watch", false}}}};
    const shell::Json watched = {{"companion", "orlune"}, {"ask", {{"watch", true}}}};
    // With nothing installed, only the refusal's kind is compared: the first 16 characters.
    EXPECT_EQ(call("launch", unwatched, REPORT).substr(0, 16), "refusal Launch: ");

    orlune("1.9", "run 0", true);
    root.put(ORLUNE / "current.txt", "1.9");
    EXPECT_EQ(call("launch", unwatched, REPORT), "answer running 1.9");
    // Stops 1.9 before the watched case places 2.0.
    testing::stop_program(root / ORLUNE / "versions" / "1.9" / "orlune.exe");

    app.on_emit = testing::once_ended(orlune("2.0", "exit 50 1", false));
    root.put(ORLUNE / "current.txt", "2.0");
    root.put(ORLUNE / "previous.txt", "1.9");
    // 2.0 is placed with "exit 50 1" and not kept running. The watched launch reports a recovery
    // to 1.9, the version previous.txt names, with one watching event and one rollback event.
    EXPECT_EQ(call("launch", watched, REPORT), "answer recovered 1.9");
    EXPECT_EQ(read_events(app), (std::vector<std::string>{"orlune: watching 2.0 for 12",
                                                          "orlune: rolled back from 2.0 to 1.9"}));
}

} // namespace
} // namespace kestrix::commands
