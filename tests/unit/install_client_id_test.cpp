/*
 * Tests client_id, which reads one identifier from Skarnet/client.txt under the install root. When
 * that file is missing or out of shape, it mints a version-4 UUID and writes it there. A file that
 * cannot be read, or cannot be read as UTF-8, is never replaced: the call answers nullopt and
 * warns each time. A failed write or a missing install root also answers nullopt, and overlapping
 * first calls must agree on one minted id. InstallRoot points the root at a scratch folder, and
 * LogCapture counts the warnings each path emits.
 */
#include "native/install/client_id.hpp"
#include "native/report/run.hpp"

#include "support/file_size_limit.hpp"
#include "support/install_root.hpp"
#include "support/log_capture.hpp"
#include "support/planted_file.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <regex>
#include <set>
#include <thread>

namespace kestrix::install {
namespace {

using testing::InstallRoot;
using testing::LogCapture;

// Lower-case hex in 8-4-4-4-12 groups, with the version digit fixed at 4 and the fourth group
// starting with 8, 9, a or b.
const std::regex UUID_V4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST(RandomUuidTest, VersionFourInCanonicalForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto uuid = report::random_uuid_v4();
        EXPECT_EQ(uuid.size(), 36u);
        EXPECT_TRUE(std::regex_match(uuid, UUID_V4)) << uuid;
        seen.insert(uuid);
    }
    // 64 distinct values from 64 calls, so no draw repeated.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(ClientIdTest, AValidIdIsAnsweredAndTheFileLeftAlone) {
    const std::string id64(64, 'a');
    // Accepted ids are trimmed, keep their case and may be up to 64 characters long. A lone hyphen
    // passes too, so the check is on the characters and the length, not on UUID form.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f\n", "3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f"},
        {"ABC-123-XYZ\n", "ABC-123-XYZ"}, // upper case is kept
        {"  x\r\n", "x"},
        {id64 + "\n", id64},
        {"-", "-"},
    };
    for (const auto& [content, id] : cases) {
        InstallRoot root;
        root.put("Skarnet/client.txt", content);
        LogCapture logs;
        EXPECT_EQ(client_id(), id);
        // Reading never rewrites the file, not even to drop the line feed or the padding.
        EXPECT_EQ(root.get("Skarnet/client.txt"), content);
        EXPECT_TRUE(logs.events().empty());
    }
}

TEST(ClientIdTest, AnOutOfShapeIdIsReplacedByAMintedOne) {
    // Each case pairs what is on disk with the warning's held field, which is the trimmed value. A
    // 65-character value is refused, and so are an empty value, an underscore, an inner space, a
    // non-ASCII letter and a leading byte-order mark.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(65, 'a'), std::string(65, 'a')},
        {"", ""},
        {" \t\n", ""},
        {"abc_def", "abc_def"},
        {"abc def\n", "abc def"},
        {"caf\u00E9", "caf\u00E9"},
        {"\uFEFFabc", "\uFEFFabc"},
    };
    for (const auto& [content, held] : cases) {
        InstallRoot root;
        root.put("Skarnet/client.txt", content);
        LogCapture logs;
        auto id = client_id();
        ASSERT_TRUE(id) << content;
        EXPECT_TRUE(std::regex_match(*id, UUID_V4)) << *id;
        // The mint replaces the file whole with the new id and one line feed.
        EXPECT_EQ(root.get("Skarnet/client.txt"), *id + "\n");
        auto warned = logs.with_message("the client id on disk is out of shape, minting a new one");
        ASSERT_EQ(warned.size(), 1u) << content;
        EXPECT_EQ(warned[0].target, "kestrix::install");
        EXPECT_EQ(warned[0].field("path"), (root / "Skarnet/client.txt").string());
        EXPECT_EQ(warned[0].field("held"), held);
    }
}

TEST(ClientIdTest, MintsIntoAMissingFolderAndThenReadsIt) {
    InstallRoot root;
    LogCapture logs;
    auto first = client_id();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::regex_match(*first, UUID_V4));
    EXPECT_EQ(root.get("Skarnet/client.txt"), *first + "\n");
    auto warned = logs.with_message("no client id yet, minting one");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("path"), (root / "Skarnet/client.txt").string());
    // The missing file is reported with the system's error text, and the folder above it is made
    // for the mint.
    EXPECT_EQ(warned[0].field("error"), "No such file or directory");

    // The second call reads what the first wrote and adds no warning.
    EXPECT_EQ(client_id(), first);
    EXPECT_EQ(logs.events().size(), 1u);
}

TEST(ClientIdTest, AFileThatIsNotUtf8IsNeverReplaced) {
    InstallRoot root;
    root.put("Skarnet/client.txt", "abc\xff\n");
    LogCapture logs;
    for (int call = 0; call < 2; ++call) {
        // Repeated calls keep failing the same way: the bad file is never treated as missing.
        EXPECT_EQ(client_id(), std::nullopt);
    }
    EXPECT_EQ(root.get("Skarnet/client.txt"), "abc\xff\n");
    auto warned = logs.with_message("the client id would not be read");
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_EQ(warned[0].field("path"), (root / "Skarnet/client.txt").string());
    EXPECT_EQ(warned[0].field("error"), "stream did not contain valid UTF-8");
    EXPECT_EQ(logs.events().size(), 2u);
}

TEST(ClientIdTest, AFileThatIsNoSmallRegularFileEndsAtOnceAndStays) {
    for (const auto& kind : testing::planted_kinds()) {
        InstallRoot root;
        const auto path = root / "Skarnet/client.txt";
        std::filesystem::create_directories(path.parent_path());
        kind.plant(path, "install-1");
        const auto before = root.tree();
        LogCapture logs;
        std::optional<std::string> got = "unset";
        // ends_at_once fails unless the call returns promptly instead of waiting on the planted
        // path. kind.cause is the error text each kind must produce.
        ASSERT_TRUE(testing::ends_at_once([&] { got = client_id(); }, path))
            << kind.name << " held the client id's read";
        EXPECT_EQ(got, std::nullopt) << kind.name;
        auto warned = logs.with_message("the client id would not be read");
        ASSERT_EQ(warned.size(), 1u) << kind.name;
        EXPECT_EQ(warned[0].field("path"), path.string()) << kind.name;
        EXPECT_EQ(warned[0].field("error"), kind.cause) << kind.name;
        // The tree must be unchanged, so no id was minted over the planted file.
        EXPECT_EQ(root.tree(), before) << kind.name << ": something was minted over it";
    }
}

TEST(ClientIdTest, AFailedWriteAnswersNoneEveryTime) {
    InstallRoot root;
    // A dangling link where the folder should be: the read finds nothing, the folder cannot
    // be made.
    std::filesystem::create_symlink(root / "nowhere/at/all", root / "Skarnet");
    LogCapture logs;
    for (int call = 0; call < 2; ++call) {
        // Every call tries to mint again and fails again, so each call logs both the mint notice
        // and the write warning: two of each over two calls.
        EXPECT_EQ(client_id(), std::nullopt);
    }
    auto warned = logs.with_message("the client id would not be written, so this run has none");
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_EQ(warned[0].field("error"),
              "install failed: cannot create " + (root / "Skarnet").string() + ": File exists");
    EXPECT_EQ(logs.with_message("no client id yet, minting one").size(), 2u);
}

TEST(ClientIdTest, NoInstallRootAnswersNoneAndTouchesNothing) {
    InstallRoot root;
    // With every root variable gone there is nowhere to read or mint. The error is the same one
    // install_root gives.
    root.unset_every_root();
    LogCapture logs;
    EXPECT_EQ(client_id(), std::nullopt);
    auto warned = logs.with_message("no install root, so no client id for the rollout");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("error"),
              "configuration: no install root: the user profile directory is unset");
    EXPECT_EQ(logs.events().size(), 1u);
    EXPECT_TRUE(root.tree().empty());
}

// A mint whose write is cut off part-way stores nothing: no fragment is left to be read later
// as an identifier that was never answered, and the next call mints afresh.
TEST(ClientIdTest, AFailedMintLeavesNoIdentifierBehind) {
    InstallRoot root;
    LogCapture logs;
    {
        // The 10-byte limit is below the 37 bytes of an id and its line feed, so the mint's write
        // is cut off.
        testing::FileSizeLimit limit(10);
        EXPECT_EQ(client_id(), std::nullopt);
    }
    auto warned = logs.with_message("the client id would not be written, so this run has none");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("error"), "install failed: cannot write " +
                                            (root / "Skarnet/client.txt").string() +
                                            ": File too large");
    // Only the folder is left; client.txt was never created, not even part-written.
    EXPECT_EQ(root.tree(), std::vector<std::string>{"Skarnet"});

    auto minted = client_id();
    ASSERT_TRUE(minted);
    EXPECT_TRUE(std::regex_match(*minted, UUID_V4)) << *minted;
    // The failed mint left no file, so this call also finds none and mints again, making two
    // notices in all.
    EXPECT_EQ(logs.with_message("no client id yet, minting one").size(), 2u);
}

// Calls released together by a latch, so that they overlap on a fresh install; a few rounds.
TEST(ClientIdTest, OverlappingFirstCallsShareOneIdentifier) {
    constexpr std::ptrdiff_t CALLS = 8;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        InstallRoot root;
        LogCapture logs;
        std::vector<std::optional<std::string>> ids(CALLS);
        // Each thread waits at the latch until all eight have arrived, so the calls start
        // together.
        std::latch start(CALLS);
        std::vector<std::thread> threads;
        for (auto& id : ids) {
            threads.emplace_back([&id, &start] {
                start.arrive_and_wait();
                id = client_id();
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        ASSERT_TRUE(ids[0]);
        for (const auto& id : ids) {
            EXPECT_EQ(id, ids[0]);
        }
        // The one id that all eight calls answered is the one on disk.
        EXPECT_EQ(root.get("Skarnet/client.txt"), *ids[0] + "\n");
        // Exactly one call minted; the others read what it wrote.
        EXPECT_EQ(logs.with_message("no client id yet, minting one").size(), 1u);
    }
}

} // namespace
} // namespace kestrix::install
