/*
 * Tests lineup, which returns the fixed list of two companions with the one to preselect, read
 * from pointer files under a temporary install root. The expected pick is the last used id when it
 * is a known companion, else the first installed companion, else the first in the list. The tests
 * also show that lineup writes nothing and that a bad picked.txt only warns while a bad
 * current.txt refuses the whole answer. They further check that no special file at a pointer path
 * holds it up, and how a missing install root is reported.
 */
#include "native/commands/bodies.hpp"

#include "support/install_root.hpp"
#include "support/log_capture.hpp"
#include "support/planted_file.hpp"

#include <gtest/gtest.h>

namespace kestrix::commands {
namespace {

using testing::InstallRoot;
using testing::LogCapture;

// Only the picked id varies between expected answers; the list itself is always the same two
// entries in the same order.
std::string answer(std::string_view picked) {
    return R"({"apps":[{"id":"companion","name":"Skarnet","game":"BRAKKON"},)"
           R"({"id":"orlune","name":"Orlune","game":"DUNMERE"}],"picked":")" +
           std::string(picked) + R"("})";
}

// Paths relative to the install root: FIRST is the first companion's current pointer, SECOND the
// second's.
constexpr const char* PICKED = "Corvane/Launcher/picked.txt";
constexpr const char* FIRST = "Skarnet/current.txt";
constexpr const char* SECOND = "Corvane/Apps/Orlune/current.txt";

TEST(LineupTest, PicksLastUsedThenFirstInstalledThenFirst) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string picked;
        // Set only for cases where picked.txt names something unknown and a warning must appear.
        std::optional<std::string> unknown; // the error of the unknown-companion warning
    };
    // An unknown or empty last-used id is warned about and skipped, so the pick falls to the first
    // installed, or to the first companion when none is; an empty current.txt still counts as
    // installed.
    const std::vector<Case> cases = {
        {"nothing at all", {}, "companion", std::nullopt},
        {"only the second installed", {{SECOND, "1.0.0\n"}}, "orlune", std::nullopt},
        {"both installed, second used last",
         {{FIRST, "1.0.0\n"}, {SECOND, "2.0.0\n"}, {PICKED, "orlune\n"}},
         "orlune",
         std::nullopt},
        {"used last need not be installed",
         {{FIRST, "1.0.0\n"}, {PICKED, "orlune\n"}},
         "orlune",
         std::nullopt},
        {"used last is trimmed", {{PICKED, " orlune\n"}}, "orlune", std::nullopt},
        {"display name is no id",
         {{SECOND, "2.0.0\n"}, {PICKED, "Orlune\n"}},
         "orlune",
         "`Orlune` is not a companion this launcher knows"},
        {"empty picked file",
         {{PICKED, "\n"}},
         "companion",
         "`` is not a companion this launcher knows"},
        {"an empty version counts as installed",
         {{FIRST, ""}, {SECOND, "2.0.0\n"}},
         "companion",
         std::nullopt},
    };
    for (const auto& c : cases) {
        InstallRoot root;
        for (const auto& [path, content] : c.files) {
            root.put(path, content);
        }
        LogCapture logs;
        auto reply = lineup();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(*reply, answer(c.picked)) << c.name;
        auto warned = logs.with_message("the companion used last is not one this launcher knows");
        ASSERT_EQ(warned.size(), c.unknown ? 1u : 0u) << c.name;
        if (c.unknown) {
            // This warning is logged under the apps target, not the commands one.
            EXPECT_EQ(warned[0].target, "kestrix::apps");
            EXPECT_EQ(warned[0].field("error"), *c.unknown);
        }
        EXPECT_TRUE(logs.with_message("the companion used last would not be read").empty());
    }
}

TEST(LineupTest, WritesNothing) {
    InstallRoot root;
    root.put(SECOND, "2.0.0\n");
    // The whole tree is compared, so even a created folder or a trimmed pointer would fail.
    const auto before = root.tree();
    ASSERT_TRUE(lineup());
    EXPECT_EQ(root.tree(), before);
}

TEST(LineupTest, AnUnreadablePickedFileIsWarnedAndPassedOver) {
    InstallRoot root;
    // Bytes that are not valid UTF-8 make the read fail, and the pick falls to the only installed
    // companion.
    root.put(PICKED, "orl\xff");
    root.put(SECOND, "2.0.0\n");
    LogCapture logs;
    auto reply = lineup();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, answer("orlune"));
    auto warned = logs.with_message("the companion used last would not be read");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].target, "kestrix::commands");
    EXPECT_EQ(warned[0].field("error"), "install failed: cannot read " + (root / PICKED).string() +
                                            ": stream did not contain valid UTF-8");
}

TEST(LineupTest, AnUnreadableCurrentRefusesWithCheck) {
    InstallRoot root;
    root.put(FIRST, "1.0.0\n");
    // A folder at current.txt's path makes the whole answer a Check refusal carrying the OS
    // message, unlike a bad picked.txt.
    std::filesystem::create_directories(root / SECOND);
    auto reply = lineup();
    ASSERT_FALSE(reply);
    EXPECT_EQ(fail_to_json(reply.error()).dump(), R"({"Check":"install failed: cannot read )" +
                                                      (root / SECOND).string() +
                                                      R"(: Is a directory"})");
}

// Read on the main thread: whatever sits at a pointer's name, the answer comes at once.
TEST(LineupTest, APointerThatIsNoSmallRegularFileEndsAtOnce) {
    // Each planted kind is tried at both pointers: at current.txt it refuses with its cause, at
    // picked.txt it warns and falls back to the installed second companion.
    for (const auto& kind : testing::planted_kinds()) {
        {
            InstallRoot root;
            root.put(SECOND, "2.0.0\n");
            std::filesystem::create_directories((root / FIRST).parent_path());
            kind.plant(root / FIRST, "1.0.0");
            // Starts as a success so that ASSERT_FALSE proves lineup replaced it with its refusal.
            Reply reply = std::string();
            ASSERT_TRUE(testing::ends_at_once([&] { reply = lineup(); }, root / FIRST))
                << kind.name << " at current.txt held lineup";
            ASSERT_FALSE(reply) << kind.name << " at current.txt";
            EXPECT_EQ(fail_to_json(reply.error()).dump(),
                      R"({"Check":"install failed: cannot read )" + (root / FIRST).string() + ": " +
                          kind.cause + R"("})")
                << kind.name << " at current.txt";
        }
        {
            InstallRoot root;
            root.put(SECOND, "2.0.0\n");
            std::filesystem::create_directories((root / PICKED).parent_path());
            kind.plant(root / PICKED, "companion");
            LogCapture logs;
            Reply reply = std::string();
            ASSERT_TRUE(testing::ends_at_once([&] { reply = lineup(); }, root / PICKED))
                << kind.name << " at picked.txt held lineup";
            ASSERT_TRUE(reply) << kind.name << " at picked.txt";
            EXPECT_EQ(*reply, answer("orlune")) << kind.name << " at picked.txt";
            auto warned = logs.with_message("the companion used last would not be read");
            ASSERT_EQ(warned.size(), 1u) << kind.name << " at picked.txt";
            EXPECT_EQ(warned[0].field("error"),
                      "install failed: cannot read " + (root / PICKED).string() + ": " + kind.cause)
                << kind.name << " at picked.txt";
        }
    }
}

TEST(LineupTest, NoInstallRootWarnsOnceThenRefuses) {
    InstallRoot root;
    // With no root at all, one warning about picked.txt is the only log line, and the answer is a
    // Check refusal with the same message.
    root.unset_every_root();
    LogCapture logs;
    auto reply = lineup();
    ASSERT_FALSE(reply);
    const std::string message =
        "configuration: no install root: the user profile directory is unset";
    EXPECT_EQ(fail_to_json(reply.error()).dump(), R"({"Check":")" + message + R"("})");
    auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "the companion used last would not be read");
    EXPECT_EQ(events[0].field("error"), message);
}

} // namespace
} // namespace kestrix::commands
