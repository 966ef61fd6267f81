/*
 * Checks two report encoders against exact texts: telemetry_body, which wraps one NoteEvent with
 * the Sender into a compact JSON body, and decode_install_sharing, which reads a sharing flag from
 * a server body or refuses it with an error. Each test walks a table of cases, so a new case is
 * one more row.
 */
#include "native/report/notes.hpp"

#include <gtest/gtest.h>

namespace kestrix::report {
namespace {

TEST(TelemetryBodyTest, IsCompactWithKeysInTheirOrder) {
    // The run id holds quotes, so the expected body shows them escaped as run-\"7\" inside the
    // JSON string.
    const Sender sender{"c-1", "run-\"7\"", "0.3.6"};
    // Each pair is an event and the JSON its note must carry; UpdateInstalled{"2.0", "1.9"} must
    // come out as from then to, in that order.
    const std::pair<NoteEvent, std::string> cases[] = {
        {NoteEvent{NoteEvent::UpdateInstalled{"2.0", "1.9"}},
         R"({"name":"update_installed","props":{"from":"2.0","to":"1.9"}})"},
        {NoteEvent{NoteEvent::FirstRun{"1.5.0", {FirstRunOutcome::Passed{}}}},
         R"({"name":"first_run","props":{"version":"1.5.0","outcome":{"kind":"passed"}}})"},
        {NoteEvent{NoteEvent::FirstRun{"1.5.0", {FirstRunOutcome::LeftByItself{}}}},
         R"({"name":"first_run","props":{"version":"1.5.0","outcome":{"kind":"left_by_itself"}}})"},
        {NoteEvent{NoteEvent::FirstRun{"1.5.0", {FirstRunOutcome::Failed{-1073741819}}}},
         R"({"name":"first_run","props":{"version":"1.5.0","outcome":{"kind":"failed","exit_code":-1073741819}}})"},
    };
    // The body must match byte for byte: no spaces, sender keys in a fixed order, os and channel
    // expected as linux and stable, and one note with ago_ms 0 around the event.
    for (const auto& [event, json] : cases) {
        EXPECT_EQ(
            telemetry_body(sender, event),
            std::string(R"({"sender":{"install":"c-1","run":"run-\"7\"","version":"0.3.6",)") +
                R"("os":"linux","channel":"stable"},"notes":[{"ago_ms":0,"event":)" + json + "}]}");
    }
}

TEST(InstallSharingTest, DecodesObjectOrOneElementArray) {
    struct Case {
        std::string body;
        // Only a body that decodes to exactly one boolean is accepted.
        std::optional<bool> sharing; // none: refused
    };
    // Accepted are an object whose sharing is a boolean, with whitespace or other keys around it,
    // or an array of one boolean. Strings, numbers, a missing or repeated key, trailing text or
    // NUL, a byte order mark, a bare value and an empty body are refused.
    const Case cases[] = {
        {R"({"sharing":true})", true},
        {R"( {"sharing":false} )", false},
        {R"({"other":[1,{"a":2}],"sharing":true})", true},
        {"[true]", true},
        {"[false]\n", false},
        {"[]", std::nullopt},
        {"[true,false]", std::nullopt},
        {R"({"sharing":"true"})", std::nullopt},
        {R"({"sharing":1})", std::nullopt},
        {R"({"other":true})", std::nullopt},
        {R"({"sharing":true,"sharing":true})", std::nullopt},
        {R"({"sharing":true} x)", std::nullopt},
        {std::string(R"({"sharing":true})") + '\0' + "x", std::nullopt},
        {std::string(R"([false])") + '\0', std::nullopt},
        {"\xEF\xBB\xBF[true]", std::nullopt},
        {"true", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = decode_install_sharing(c.body);
        if (c.sharing) {
            ASSERT_TRUE(got) << c.body << ": " << got.error();
            EXPECT_EQ(*got, *c.sharing) << c.body;
        } else {
            EXPECT_FALSE(got) << c.body;
        }
    }
    // The error texts name the expected shape, so these lines fix the wording of the message.
    EXPECT_NE(decode_install_sharing("true").error().find("struct InstallSharing"),
              std::string::npos);
    EXPECT_NE(decode_install_sharing("[]").error().find("struct InstallSharing with 1 elements"),
              std::string::npos);
}

} // namespace
} // namespace kestrix::report
