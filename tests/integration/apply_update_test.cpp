/*
 * Integration tests that run apply_update against loopback fake release and companion servers and
 * a temporary root. Each test checks the command's answer or refusal, the progress and status
 * events it emitted, the files it left under Skarnet, and any telemetry sent to the companion. The
 * fixture constructor registers the run and routes the companion's telemetry endpoints. publish
 * serves a signed manifest and its payload, apply runs the command and flattens the result into
 * one string, and events, current and skarnet read the results back. Cases that need their own
 * server build a fresh one and point ctx.parties at its origin before calling apply.
 */
#include "fixtures/fake_server.hpp"
#include "fixtures/parties.hpp"
#include "native/commands/bodies.hpp"
#include "native/install/store.hpp"
#include "native/net/download.hpp"
#include "native/net/verify.hpp"
#include "native/report/run.hpp"
#include "support/log_capture.hpp"
#include "support/signing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrix::commands {
namespace {

using fixtures::Reply;
using nlohmann::json;

// Path of the manifest on the release server; publish and the failure cases route it.
constexpr const char* MANIFEST = "/api/release/manifest";

// Deterministic filler: byte i is (i * 131 + 7) % 251, so each byte is 0..250. For example, i = 0
// gives 7, i = 1 gives 138 and i = 2 gives 269 % 251 = 18. This takes a size, unlike
// testing::bytes_of, which the file calls with a string.
std::string bytes_of(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>((i * 131 + 7) % 251);
    }
    return out;
}

// app, ctx, key, release, companion and root come from fixtures::Loopback; every test here shares
// them.
class ApplyUpdateTest : public ::testing::Test, protected fixtures::Loopback {
protected:
    ApplyUpdateTest() {
        // Every test in this fixture runs with the run id "run-1" held in app state.
        app.state().manage(report::Run{"run-1"});
        // Both telemetry endpoints answer successfully, so a telemetry upload is counted as a
        // request and not refused.
        companion.route("/api/telemetry/install", Reply::with(200, R"({"sharing":true})"));
        companion.route("/api/telemetry/launcher", Reply::with(204));
    }

    // Publishes `payload` as `version`; `edit` may change the manifest before it is served.
    void publish(std::string_view version, const std::string& payload,
                 const std::function<void(nlohmann::ordered_json&)>& edit = {}) {
        // The manifest is signed by key over the payload's bytes and points at /payload on the
        // release server. edit runs after signing, so an edit can make the digest, the size or the
        // signature disagree with the payload.
        auto m = key.manifest(version, release.url("/payload"), testing::bytes_of(payload));
        if (edit) {
            edit(m);
        }
        // The first test routes /payload again after publish to serve it in chunks.
        release.route(MANIFEST, Reply::with(200, m.dump()));
        release.route("/payload", Reply::with(200, payload));
    }

    // A success becomes "answer:" plus the reply text, and a failure becomes "refusal:" plus the
    // Fail as JSON. One string comparison then checks both the outcome and its exact text.
    std::string apply(std::string id = "companion") {
        auto reply = app.run(apply_update(ctx, std::move(id)));
        return reply ? "answer:" + *reply : "refusal:" + fail_to_json(reply.error()).dump();
    }

    // The events as "got/total" for progress and the phase for a status, in order.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& e : app.emitted()) {
            auto payload = json::parse(e.payload);
            // Progress carries got and total as unsigned 64-bit numbers. Every other event is read
            // as a status, so it must have step.phase and step.version.
            if (e.event == "launcher-progress") {
                out.push_back(std::to_string(payload["got"].get<std::uint64_t>()) + "/" +
                              std::to_string(payload["total"].get<std::uint64_t>()));
            } else {
                out.push_back(payload["step"]["phase"].get<std::string>() + ":" +
                              payload["step"]["version"].get<std::string>());
            }
        }
        return out;
    }

    // The version current.txt names, as the store reads it.
    std::string current() const {
        auto held = install::read_pointer(apps::CATALOG[0].folder, "current.txt");
        return held && *held ? **held : "<none>";
    }

    // Reads a file below root/Skarnet, or gives "<absent>" when root.get finds nothing.
    std::string skarnet(const std::string& rel) const {
        return root.get(std::filesystem::path("Skarnet") / rel).value_or("<absent>");
    }
};

// A first install of 200000 bytes served in 30000-byte chunks. It must start at 0/200000, grow
// strictly to 200000/200000, then report verifying and installing. Nothing was installed before,
// so no update note is sent.
TEST_F(ApplyUpdateTest, AFirstInstallLandsReportsAndTellsNothing) {
    const std::string payload = bytes_of(200000);
    publish("1.4.0", payload);
    release.route("/payload", Reply::chunked(payload, 30000));
    EXPECT_EQ(apply(), R"(answer:{"outcome":"ready","version":"1.4.0"})");

    auto seen = events();
    // There are at least four events: the first progress, the last progress, verifying and
    // installing.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), "0/200000");
    EXPECT_EQ(seen[seen.size() - 3], "200000/200000");
    EXPECT_EQ(seen[seen.size() - 2], "verifying:1.4.0");
    EXPECT_EQ(seen.back(), "installing:1.4.0");
    std::uint64_t last = 0;
    // i + 2 < size stops before the two status events, and starting at 1 skips the first "0/…".
    // Every later progress value must exceed the one before it, starting from 0, so a repeated
    // value fails.
    for (std::size_t i = 1; i + 2 < seen.size(); ++i) {
        std::uint64_t got = std::stoull(seen[i]);
        EXPECT_GT(got, last) << "progress only grows";
        last = got;
    }
    EXPECT_EQ(skarnet("versions/1.4.0/Skarnet.exe"), payload);
    EXPECT_EQ(current(), "1.4.0");
    // No companion request at all: with no earlier version there is no change to report.
    EXPECT_TRUE(companion.requests().empty());
}

// A note is told for any change of version, downgrades included, and never for a reinstall of the
// same version. Each case starts from its own installed version and companion server.
TEST_F(ApplyUpdateTest, TellsTheNoteOnlyWhenTheVersionChanged) {
    struct Case {
        std::string installed;
        std::string published;
        bool told;
    };
    const Case cases[] = {
        {"1.4.0", "1.4.0", false}, // reinstall of the same version
        {"2.0", "1.9", true},      // a downgrade is installed and told like any change
        {"1.9", "2.0", true},
    };
    for (const auto& c : cases) {
        // A new companion server per case, so requests_to counts only this case's uploads.
        fixtures::FakeServer fresh;
        fresh.route("/api/telemetry/install", Reply::with(200, R"({"sharing":true})"));
        fresh.route("/api/telemetry/launcher", Reply::with(204));
        ctx.parties.companion_api = fresh.origin();
        root.put("Skarnet/current.txt", c.installed);
        root.put("Skarnet/versions/" + c.installed + "/Skarnet.exe", "old build");
        // The version text is appended so that each case's payload differs; the first case ends in
        // "1.4.0".
        const std::string payload = bytes_of(5000) + c.published;
        publish(c.published, payload);

        // For the downgrade case this builds answer:{"outcome":"ready","version":"1.9"}.
        EXPECT_EQ(apply(), R"(answer:{"outcome":"ready","version":")" + c.published + "\"}");
        EXPECT_EQ(current(), c.published);
        EXPECT_EQ(skarnet("versions/" + c.published + "/Skarnet.exe"), payload);
        auto uploads = fresh.requests_to("/api/telemetry/launcher");
        // Exactly one launcher upload when the version changed, none otherwise.
        ASSERT_EQ(uploads.size(), c.told ? 1u : 0u) << c.installed << " -> " << c.published;
        if (c.told) {
            // The first note's event names update_installed, with the old version as from and the
            // new one as to.
            auto event = json::parse(uploads[0].body)["notes"][0]["event"];
            EXPECT_EQ(event.dump(), R"({"name":"update_installed","props":{"from":")" +
                                        c.installed + R"(","to":")" + c.published + "\"}}");
        }
    }
}

TEST_F(ApplyUpdateTest, FailuresRefuseWithApplyAndLeaveTheStoreAsItWas) {
    const std::string payload = bytes_of(1000);
    // n is "1000", the total in every expected progress event.
    const std::string n = std::to_string(payload.size());
    using Edit = std::function<void(nlohmann::ordered_json&)>;
    struct Case {
        std::string name;
        Edit edit;         // of the manifest
        Reply artifact;    // what /payload answers
        std::string error; // the refusal's message, or its start
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"one byte too many",
         {},
         Reply::with(200, payload + "x"),
         "downloaded size 1001 does not match the manifest's 1000",
         {"0/" + n}},
        {"one byte short",
         {},
         Reply::with(200, payload.substr(1)),
         "downloaded size 999 does not match the manifest's 1000",
         {"0/" + n, "999/" + n, "verifying:1.5.0"}},
        {"artifact missing", {}, Reply::with(404), "the release server answered 404", {"0/" + n}},
        {"connection dropped",
         {},
         Reply::dropped(payload.substr(0, 500), 500),
         "the release server is unreachable: request or response body error for url (",
         {"0/" + n, "500/" + n}},
        {"negative size",
         [](auto& m) { m["size_bytes"] = -1; },
         Reply::with(200, payload),
         "manifest size does not fit this platform: number too small to fit in target type",
         {}},
        {"not an address",
         [](auto& m) { m["artifact_url"] = "payload.exe"; },
         Reply::with(200, payload),
         "the release server is unreachable: builder error for url (payload.exe)",
         {"0/" + n}},
        {"digest in upper case",
         [](auto& m) {
             // Upper-cases the manifest's hex digest; the expected refusal shows that a digest
             // differing only in case is refused as a mismatch.
             std::string d = m["sha256"];
             for (char& c : d) {
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             m["sha256"] = d;
         },
         Reply::with(200, payload),
         "sha256 mismatch: manifest ",
         {"0/" + n, "1000/" + n, "verifying:1.5.0"}},
        {"signature of other bytes",
         [this](auto& m) { m["signature"] = key.sign_hex(testing::bytes_of("other")); },
         Reply::with(200, payload),
         "the payload signature does not verify: signature error: Verification equation was not "
         "satisfied",
         {"0/" + n, "1000/" + n, "verifying:1.5.0"}},
    };
    for (const auto& c : cases) {
        fixtures::FakeServer fresh;
        ctx.parties.release_server = fresh.origin();
        // Built for this case's server with the true digest and signature of payload; the case's
        // edit then spoils one field.
        auto m = key.manifest("1.5.0", fresh.url("/payload"), testing::bytes_of(payload));
        if (c.edit) {
            c.edit(m);
        }
        fresh.route(MANIFEST, Reply::with(200, m.dump()));
        fresh.route("/payload", c.artifact);
        // Set before every case, so the checks at the end compare against a known pointer.
        root.put("Skarnet/current.txt", "1.4.0");
        // app keeps its events across cases, so only those emitted after this count belong to the
        // case.
        auto already = app.emitted().size();
        // Scoped to one loop pass, so with_message sees only this case's logs.
        testing::LogCapture capture;

        auto refusal = apply();
        // Checked with starts_with because some messages go on with a URL or a digest.
        EXPECT_TRUE(refusal.starts_with(R"(refusal:{"Apply":")" + c.error))
            << c.name << ": " << refusal;
        auto all = events();
        // The cast gives the iterator offset a signed type.
        EXPECT_EQ(std::vector(all.begin() + static_cast<long>(already), all.end()), c.events)
            << c.name;
        auto logged = capture.with_message("the update did not apply");
        // Exactly one error-level log, carrying the app id and an error that starts with the
        // refusal's message.
        ASSERT_EQ(logged.size(), 1u) << c.name;
        EXPECT_EQ(logged[0].level, log::Level::Error);
        EXPECT_EQ(logged[0].field("app"), "companion");
        EXPECT_TRUE(logged[0].field("error").starts_with(c.error));
        EXPECT_EQ(skarnet("current.txt"), "1.4.0") << c.name;
        // A failed apply writes no previous.txt.
        EXPECT_EQ(skarnet("previous.txt"), "<absent>") << c.name;
        EXPECT_FALSE(std::filesystem::exists(root / "Skarnet" / "versions" / "1.5.0")) << c.name;
    }
}

// Two refusals that come before any manifest query: an unknown id and an installed version that
// cannot be read.
TEST_F(ApplyUpdateTest, RefusalsBeforeTheQuery) {
    const std::string payload = bytes_of(10);
    publish("1.5.0", payload);
    {
        testing::LogCapture capture;
        EXPECT_EQ(apply("launcher"),
                  R"(refusal:{"Check":"`launcher` is not a companion this launcher knows"})");
        // An unknown id is refused as Check with no log at all.
        EXPECT_TRUE(capture.events().empty());
    }
    // A directory where current.txt should be makes reading the installed version fail.
    std::filesystem::create_directories(root / "Skarnet" / "current.txt");
    testing::LogCapture capture;
    auto refused = apply();
    EXPECT_TRUE(refused.starts_with(R"(refusal:{"Apply":"install failed: )")) << refused;
    EXPECT_EQ(capture.with_message("the installed version would not be read").size(), 1u);
    // Neither refusal reached the release server or emitted an event.
    EXPECT_TRUE(release.requests().empty());
    EXPECT_TRUE(app.emitted().empty());
}

// The key is 64 characters whose first two are not hex digits, and the refusal names that spot.
TEST_F(ApplyUpdateTest, AnUnreadableReleaseKeyIsAConfigurationError) {
    const std::string payload = bytes_of(10);
    publish("1.5.0", payload);
    ctx.parties.release_pubkey = "zz" + std::string(62, '0');
    EXPECT_EQ(
        apply(),
        R"(refusal:{"Apply":"configuration: baked release pubkey is corrupt at `zz`: invalid digit found in string"})");
    // The key is only read at the verifying step, after the whole download.
    EXPECT_EQ(events().back(), "verifying:1.5.0");
    EXPECT_EQ(current(), "<none>");
}

// A payload of size zero still reports 0/0 and goes through verifying and installing.
TEST_F(ApplyUpdateTest, AnEmptyPayloadOfSizeZeroIsVerified) {
    publish("0.0.1", "");
    EXPECT_EQ(apply(), R"(answer:{"outcome":"ready","version":"0.0.1"})");
    EXPECT_EQ(events(), (std::vector<std::string>{"0/0", "verifying:0.0.1", "installing:0.0.1"}));
}

// Calls download_payload directly and checks the digests it takes while bytes arrive. The length
// and SHA-256 are always present, and the signature's hash is present unless the signature is
// malformed.
TEST_F(ApplyUpdateTest, TheDownloadHashesThePayloadAsItArrives) {
    // 700001 bytes in 30001-byte chunks is 23 full chunks (690023 bytes) plus 9978, so the chunks
    // never divide the payload evenly.
    const std::string payload = bytes_of(700001);
    struct Case {
        const char* name;
        std::function<void(nlohmann::ordered_json&)> edit;
        bool challenge; // the signature's hash was taken too
    };
    const Case cases[] = {
        {"a buffer reserved in full", {}, true},
        // Announced beyond any machine's memory: reserved for the machine's memory instead.
        {"a reservation cut to the machine's memory",
         [](auto& m) { m["size_bytes"] = std::int64_t{1} << 62; }, true},
        {"a malformed signature", [](auto& m) { m["signature"] = "not hex"; }, false},
    };
    for (const auto& c : cases) {
        auto published = key.manifest("1.5.0", release.url("/payload"), testing::bytes_of(payload));
        if (c.edit) {
            c.edit(published);
        }
        auto manifest = net::decode_manifest(published.dump());
        ASSERT_TRUE(manifest) << c.name;
        release.route("/payload", Reply::chunked(payload, 30001));
        auto got = app.run(net::download_payload(ctx, *manifest, {}));
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        ASSERT_EQ(got->size(), payload.size()) << c.name;
        ASSERT_TRUE(got->digests()) << c.name;
        const auto& digests = *got->digests();
        EXPECT_EQ(digests.length, payload.size()) << c.name;
        ASSERT_TRUE(digests.sha256) << c.name;
        EXPECT_EQ(testing::to_hex(*digests.sha256), testing::sha256_hex(testing::bytes_of(payload)))
            << c.name;
        // The signature's hash is taken only when the manifest's signature is readable hex.
        ASSERT_EQ(digests.challenge.has_value(), c.challenge) << c.name;
        if (c.challenge) {
            EXPECT_TRUE(digests.challenge->k) << c.name;
            // Restores the payload's own size, which the second case replaced, before the payload
            // is verified.
            manifest->size_bytes = static_cast<std::int64_t>(payload.size());
            auto verified =
                net::verify_payload(*net::decode_release_key(key.public_hex()), *manifest, *got);
            EXPECT_TRUE(verified) << c.name << ": " << verified.error().message();
        }
    }
}

} // namespace
} // namespace kestrix::commands
