/*
 * Tests the install store: install_root picks the root from the environment, local_path and
 * version_exe build paths under it, read_pointer and write_pointer handle one-line pointer files,
 * set_current and roll_back move values between current.txt and previous.txt, and stage_and_land
 * stages an executable and lands it. Global kill, fsync and write are defined here so this
 * program's calls reach them. fsync records each flush in probe::flushed, write can pause
 * part-way, and kill answers EPERM for pids in probe::not_ours. These let the tests watch flush
 * order, force two writers to overlap and treat a process as another user's.
 */
#include "native/install/store.hpp"

#include "support/file_size_limit.hpp"
#include "support/install_root.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace kestrix::install::probe {
// A flush this program asked for: the path its descriptor had at that moment and, for a
// folder, the names in it then; for a file, its size then.
struct Flush {
    // The path read back from /proc/self/fd; it is empty if the link could not be read.
    std::filesystem::path path;
    // Sorted filenames, so a test can count on a name being present. This stays empty for a
    // regular file.
    std::vector<std::string> names;
    // Set only for a regular file, from fstat at the moment of the flush.
    std::optional<std::uintmax_t> size;
};
// Every flush in call order. Tests clear this before the step they watch.
std::vector<Flush> flushed;

// Armed, the first write of at least `at` bytes stops half-way: it writes half, says so on
// `paused` and goes on only once `resume` is written to or closed.
struct Pause {
    // Zero leaves write untouched. Any other value arms the pause for the next write of at least
    // that many bytes.
    std::size_t at = 0;
    // Pipe descriptors: one byte is written to paused, then one byte is read from resume.
    int paused = -1;
    int resume = -1;
};
Pause pause;

// Processes that `kill` answers EPERM for, as it does for one of another user, whoever runs
// the test.
std::vector<pid_t> not_ours;
} // namespace kestrix::install::probe

// Stands in for the C library's own, which it calls, so that a writer may be one we may not
// signal whoever runs the test.
extern "C" int kill(pid_t pid, int signal) noexcept {
    // Only pids listed here are refused. The test that fills the list clears it at its end.
    if (std::ranges::count(kestrix::install::probe::not_ours, pid) != 0) {
        errno = EPERM;
        return -1;
    }
    // The raw system call is used because ::kill here names this very function and would recurse.
    return static_cast<int>(::syscall(SYS_kill, pid, signal));
}

// Stands in for the C library's own, which it calls, so that the flushes can be watched.
extern "C" int fsync(int fd) {
    char link[64];
    // The descriptor's link under /proc/self/fd names the file or folder it refers to now. A file
    // flushed under a temporary name therefore shows that name.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::error_code ec;
    kestrix::install::probe::Flush flush{std::filesystem::read_symlink(link, ec), {}, {}};
    // For a regular file the iterator fails with an error, which ends the loop and leaves names
    // empty.
    for (std::filesystem::directory_iterator it(flush.path, ec), end; !ec && it != end;
         it.increment(ec)) {
        flush.names.push_back(it->path().filename().string());
    }
    std::sort(flush.names.begin(), flush.names.end());
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        flush.size = static_cast<std::uintmax_t>(st.st_size);
    }
    kestrix::install::probe::flushed.push_back(std::move(flush));
    // The real flush still runs after the record is taken, so flushing itself is unchanged.
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

// Stands in for the C library's own, so that a write can be held half-way.
extern "C" ssize_t write(int fd, const void* data, size_t size) {
    auto& pause = kestrix::install::probe::pause;
    // While unarmed, and for writes below the threshold, every write goes straight through.
    if (pause.at == 0 || size < pause.at) {
        return ::syscall(SYS_write, fd, data, size);
    }
    // The pause is disarmed first, so it happens at most once per arming.
    pause.at = 0;
    // Half is written and returned as a short write. A caller that loops until every byte is out
    // writes the rest after resuming: 1048576 bytes go out as 524288 and then the remainder.
    const auto written = ::syscall(SYS_write, fd, data, size / 2);
    char event = 1;
    (void)::syscall(SYS_write, pause.paused, &event, 1);
    (void)::syscall(SYS_read, pause.resume, &event, 1);
    // This is reached only once the read from resume returns, which happens when the other process
    // writes to or closes its end.
    return written;
}

namespace kestrix::install {
namespace {

using testing::InstallRoot;
using testing::LogCapture;

// The first two catalog records, one with its folder at Skarnet and one under Corvane/Apps/Orlune,
// as the path tests show.
const apps::AppRecord& skarnet = apps::CATALOG[0];
const apps::AppRecord& orlune = apps::CATALOG[1];

// Text as the byte vector that stage_and_land takes.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(InstallRootTest, LocalAppDataFirstThenTheXdgDataFolder) {
    struct Case {
        std::optional<std::string> local, xdg, home;
        std::optional<std::string> root; // nullopt: NoInstallRoot
    };
    // Traced in order: LOCALAPPDATA wins whenever it is set, even when empty. Next comes
    // XDG_DATA_HOME, but only if it is absolute, so an empty or relative value falls through to
    // HOME plus .local/share. An empty or unset HOME leaves no root.
    const std::vector<Case> cases = {
        {"/l", "/x", "/h", "/l"},
        {"", "/x", "/h", ""}, // set but empty still counts
        {std::nullopt, "/x", "/h", "/x"},
        {std::nullopt, "", "/h", "/h/.local/share"},
        {std::nullopt, "relative", "/h", "/h/.local/share"},
        {std::nullopt, std::nullopt, "/h", "/h/.local/share"},
        {std::nullopt, std::nullopt, "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv env;
        env.assign("LOCALAPPDATA", c.local);
        env.assign("XDG_DATA_HOME", c.xdg);
        env.assign("HOME", c.home);
        auto root = install_root();
        if (c.root) {
            ASSERT_TRUE(root) << *c.root;
            EXPECT_EQ(root->string(), *c.root);
        } else {
            ASSERT_FALSE(root);
            EXPECT_EQ(root.error().message(),
                      "configuration: no install root: the user profile directory is unset");
        }
    }
}

TEST(LocalPathTest, AppendsEachFolderComponent) {
    InstallRoot root;
    // Each folder component is appended in turn, so orlune's three give Corvane/Apps/Orlune.
    EXPECT_EQ(*local_path(skarnet.folder, "current.txt"), root / "Skarnet/current.txt");
    EXPECT_EQ(*local_path(orlune.folder, "previous.txt"),
              root / "Corvane/Apps/Orlune/previous.txt");
    EXPECT_EQ(*local_path(LAUNCHER_FOLDER, "picked.txt"), root / "Corvane/Launcher/picked.txt");
}

TEST(ReadPointerTest, TrimsUnicodeWhiteSpaceAndKeepsTheRest) {
    // Leading and trailing Unicode white space is trimmed, including the multi-byte spaces and
    // separators. Inner spaces, the byte-order mark and the zero-width space stay.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  1.4.0\r\n", "1.4.0"},
        {"1.4.0", "1.4.0"},
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"\u00A01.4.0\u3000", "1.4.0"},
        {"\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205Fx\u2009", "x"},
        {"1.4 .0\n", "1.4 .0"},           // inner white space stays
        {"\uFEFF1.4.0\n", "\uFEFF1.4.0"}, // a byte-order mark is not white space
        {"\u200B1.4.0", "\u200B1.4.0"},   // nor is a zero-width space
        {"\u00E91\u00A0", "\u00E91"},     // a trailing non-white two-byte character
    };
    InstallRoot root;
    for (const auto& [content, value] : cases) {
        root.put("Skarnet/current.txt", content);
        auto read = read_pointer(skarnet.folder, "current.txt");
        ASSERT_TRUE(read) << content;
        // The outer result tells whether the read succeeded; the inner optional tells whether the
        // file existed.
        ASSERT_TRUE(read->has_value()) << content;
        EXPECT_EQ(**read, value) << content;
    }
}

TEST(ReadPointerTest, MissingFileIsAbsentWithAWarning) {
    InstallRoot root;
    LogCapture logs;
    // Neither the file nor the folders above it exist.
    auto read = read_pointer(orlune.folder, "current.txt");
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->has_value());
    auto warned = logs.with_message("nothing written yet; treating as absent");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_EQ(warned[0].target, "kestrix::install");
    EXPECT_EQ(warned[0].field("pointer"), "current.txt");
    EXPECT_EQ(warned[0].field("error"), "No such file or directory");
}

TEST(ReadPointerTest, UnreadableOrNotUtf8IsAnErrorNotAbsent) {
    // Each of these byte sequences must fail the read with the same message, and none may count as
    // absent.
    const std::vector<std::string> not_utf8 = {
        "\xff", "1.4.0\xfe", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80", "\x80"};
    InstallRoot root;
    LogCapture logs;
    const auto path = root / "Skarnet/current.txt";
    for (const auto& content : not_utf8) {
        root.put("Skarnet/current.txt", content);
        auto read = read_pointer_at(path, "current.txt");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), "install failed: cannot read " + path.string() +
                                              ": stream did not contain valid UTF-8");
    }
    // A folder in the file's place is a read error too, not an absent pointer.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    auto read = read_pointer_at(path, "current.txt");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(),
              "install failed: cannot read " + path.string() + ": Is a directory");
    // Errors are returned, not logged; only absence warns.
    EXPECT_TRUE(logs.events().empty());
}

TEST(ReadPointerTest, AFileUpToTheBoundIsReadWhole) {
    InstallRoot root;
    // The 5 characters of the version, 4090 spaces and a line feed make exactly 4096 bytes. At
    // that size the file must still be read in full and trimmed.
    const std::string content = "1.4.0" + std::string(4096 - 6, ' ') + "\n";
    ASSERT_EQ(content.size(), 4096u);
    root.put("Skarnet/current.txt", content);
    auto read = read_pointer_at(root / "Skarnet/current.txt", "current.txt");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, std::optional<std::string>("1.4.0"));
}

TEST(WritePointerTest, WritesValueAndOneLineFeedCreatingFolders) {
    InstallRoot root;
    const auto path = root / "Corvane/Apps/Orlune/current.txt";
    ASSERT_TRUE(write_pointer(path, "1.4.0-with-a-longer-tail"));
    // The shorter value replaces the longer one entirely; no tail of the first survives.
    ASSERT_TRUE(write_pointer(path, "1.4.0")); // truncates what was there
    EXPECT_EQ(root.get("Corvane/Apps/Orlune/current.txt"), "1.4.0\n");
}

TEST(WritePointerTest, Failures) {
    InstallRoot root;
    root.put("blocker", "a file where a folder should be");
    std::filesystem::create_directories(root / "Skarnet/current.txt");
    struct Case {
        std::filesystem::path path;
        std::string message;
    };
    // Traced case by case: a bare name has no parent to create. A file at blocker makes creating
    // blocker fail with File exists. A path below that file fails with Not a directory. A folder
    // at the file's own path fails the write with Is a directory.
    const std::vector<Case> cases = {
        {"current.txt", "install failed: current.txt has no parent directory"},
        {root / "blocker/current.txt",
         "install failed: cannot create " + (root / "blocker").string() + ": File exists"},
        {root / "blocker/deeper/current.txt", "install failed: cannot create " +
                                                  (root / "blocker/deeper").string() +
                                                  ": Not a directory"},
        {root / "Skarnet/current.txt", "install failed: cannot write " +
                                           (root / "Skarnet/current.txt").string() +
                                           ": Is a directory"},
    };
    for (const auto& c : cases) {
        auto written = write_pointer(c.path, "1.4.0");
        ASSERT_FALSE(written) << c.path;
        EXPECT_EQ(written.error().message(), c.message);
    }
}

// The two pointer files of one companion; nullopt: the file does not exist.
struct Pointers {
    // Both files are compared as raw contents, line feed included.
    std::optional<std::string> current, previous;
    bool operator==(const Pointers&) const = default;
};

Pointers pointers(const InstallRoot& root) {
    // Missing files come back as nullopt, so a file's absence is part of the comparison.
    return {root.get("Skarnet/current.txt"), root.get("Skarnet/previous.txt")};
}

void lay(const InstallRoot& root, const Pointers& p) {
    if (p.current) {
        root.put("Skarnet/current.txt", *p.current);
    }
    if (p.previous) {
        root.put("Skarnet/previous.txt", *p.previous);
    }
}

TEST(SetCurrentTest, KeepsTheOldVersionOnlyWhenItChanges) {
    struct Case {
        Pointers before;
        std::string version;
        Pointers after;
    };
    // previous.txt is written only when the trimmed current differs from the new version. An empty
    // line counts as a value and moves to previous, while a missing current leaves previous as it
    // was.
    const std::vector<Case> cases = {
        {{"1.4.0\n", std::nullopt}, "1.5.0", {"1.5.0\n", "1.4.0\n"}},
        {{"1.4.0\n", "1.3.0\n"}, "1.4.0", {"1.4.0\n", "1.3.0\n"}},
        {{" 1.4.0\r\n", "1.3.0\n"}, "1.4.0", {"1.4.0\n", "1.3.0\n"}}, // compared trimmed
        {{std::nullopt, std::nullopt}, "1.4.0", {"1.4.0\n", std::nullopt}},
        {{std::nullopt, "1.2.0\n"}, "1.4.0", {"1.4.0\n", "1.2.0\n"}},
        {{"\n", std::nullopt}, "1.4.0", {"1.4.0\n", "\n"}}, // an empty value is a value
    };
    for (const auto& c : cases) {
        InstallRoot root;
        lay(root, c.before);
        ASSERT_TRUE(set_current(skarnet.folder, c.version)) << c.version;
        EXPECT_EQ(pointers(root), c.after) << c.version;
    }
}

// A write cut off part-way (here by a file-size limit, as by a full disk) leaves the file it
// was writing as it was, and no part-written sibling beside it; what an earlier step wrote
// stays written.
TEST(PointerWriteTest, ACutOffWriteLeavesTheOldValue) {
    // Absolute path of a Skarnet pointer file under the scratch root.
    const auto path = [](std::string_view file) { return *local_path(skarnet.folder, file); };
    // roll_back answers the restored version. This drops it, so every case returns Release<void>
    // with the same error.
    const auto done = [](auto result) -> Release<void> {
        if (!result) {
            return unexpected(result.error());
        }
        return {};
    };
    struct Case {
        std::string name;
        Pointers before;
        std::function<Release<void>()> write;
        std::string cut; // the file whose write is cut off
        Pointers after;
    };
    // The 5-byte limit cuts any write of 6 or more bytes. When keeping, copying "1.4.0\n" (6
    // bytes) to previous is cut first, so current is never touched. When switching, "1.4\n" (4
    // bytes) reaches previous, then "1.5.0\n" into current is cut, leaving 1.4 in both files. When
    // rolling back, writing "1.4.0\n" into current is cut.
    const std::vector<Case> cases = {
        {"write_pointer",
         {"1.4.0\n", std::nullopt},
         [&] { return write_pointer(path("current.txt"), "1.5.0"); },
         "current.txt",
         {"1.4.0\n", std::nullopt}},
        {"set_current, keeping the old version",
         {"1.4.0\n", "1.3.0\n"},
         [&] { return set_current(skarnet.folder, "1.5.0"); },
         "previous.txt",
         {"1.4.0\n", "1.3.0\n"}},
        {"set_current, switching",
         {"1.4\n", std::nullopt},
         [&] { return set_current(skarnet.folder, "1.5.0"); },
         "current.txt",
         {"1.4\n", "1.4\n"}},
        {"roll_back",
         {"1.5\n", "1.4.0\n"},
         [&] { return done(roll_back(skarnet.folder)); },
         "current.txt",
         {"1.5\n", "1.4.0\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRoot root;
        lay(root, c.before);
        Release<void> written;
        {
            // The limit holds only inside this block, so the checks below can read and list files
            // freely.
            testing::FileSizeLimit limit(5);
            written = c.write();
        }
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(),
                  "install failed: cannot write " + path(c.cut).string() + ": File too large");
        EXPECT_EQ(pointers(root), c.after);
        // Besides the folder and its pointer files nothing may remain, so no part-written sibling
        // is left.
        std::vector<std::string> tree = {"Skarnet", "Skarnet/current.txt"};
        if (c.after.previous) {
            tree.push_back("Skarnet/previous.txt");
        }
        EXPECT_EQ(root.tree(), tree);
    }
}

// The pointer file is replaced, not rewritten: a hard link to the old one still reads the old
// value, as a reader that opened it before the switch does.
TEST(SetCurrentTest, ReplacesThePointerFileRatherThanRewritingIt) {
    InstallRoot root;
    lay(root, {"1.4.0\n", std::nullopt});
    // A second name for the same file. After a replacement by a new file, this name still reads
    // the old contents.
    std::filesystem::create_hard_link(root / "Skarnet/current.txt", root / "held.txt");
    ASSERT_TRUE(set_current(skarnet.folder, "1.5.0"));
    EXPECT_EQ(root.get("held.txt"), "1.4.0\n");
    EXPECT_EQ(pointers(root), (Pointers{"1.5.0\n", "1.4.0\n"}));
}

TEST(SetCurrentTest, AnUnreadableCurrentWritesNothing) {
    InstallRoot root;
    root.put("Skarnet/current.txt", "\xff");
    auto set = set_current(skarnet.folder, "1.5.0");
    ASSERT_FALSE(set);
    EXPECT_TRUE(set.error().is<ReleaseError::InstallFailed>());
    // The unreadable current is kept and previous is not created.
    EXPECT_EQ(pointers(root), (Pointers{"\xff", std::nullopt}));
}

TEST(SetCurrentTest, AFailedWriteOfPreviousLeavesCurrent) {
    InstallRoot root;
    root.put("Skarnet/current.txt", "1.4.0\n");
    // A folder where previous.txt goes makes writing previous fail, and current.txt must keep its
    // old value.
    std::filesystem::create_directories(root / "Skarnet/previous.txt");
    auto set = set_current(skarnet.folder, "1.5.0");
    ASSERT_FALSE(set);
    EXPECT_EQ(root.get("Skarnet/current.txt"), "1.4.0\n");
}

TEST(RollBackTest, RestoresPreviousAndKeepsIt) {
    InstallRoot root;
    lay(root, {"1.5.0\n", "1.4.0\n"});
    auto restored = roll_back(skarnet.folder);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, "1.4.0");
    // The version fallen back to is also kept in previous.txt, so both files hold 1.4.0.
    EXPECT_EQ(pointers(root), (Pointers{"1.4.0\n", "1.4.0\n"}));
}

TEST(RollBackTest, WithoutPreviousChangesNothing) {
    InstallRoot root;
    lay(root, {"1.5.0\n", std::nullopt});
    auto restored = roll_back(skarnet.folder);
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().is<ReleaseError::NoFallback>());
    EXPECT_EQ(restored.error().message(), "the fresh version failed its first run and no "
                                          "previous version exists to fall back to");
    EXPECT_EQ(pointers(root), (Pointers{"1.5.0\n", std::nullopt}));
}

TEST(StageAndLandTest, LandsAnExecutableReplacingWhatWasThere) {
    // Fresh, over an existing executable, beside a staged file left by an older build.
    const std::vector<std::pair<std::string, std::string>> before = {
        {"", ""}, {"Skarnet.exe", "old executable"}, {"Skarnet.staged", "partial left-over"}};
    // Three starting states for the version folder: empty, with an executable already there, and
    // with a staged file this call did not make.
    for (const auto& [name, content] : before) {
        InstallRoot root;
        if (!name.empty()) {
            root.put("Skarnet/versions/1.4.0/" + name, content);
        }
        const auto payload = bytes("fresh payload");
        ASSERT_TRUE(stage_and_land(skarnet, "1.4.0", payload)) << name;
        std::vector<std::string> tree = {"Skarnet", "Skarnet/versions", "Skarnet/versions/1.4.0",
                                         "Skarnet/versions/1.4.0/Skarnet.exe"};
        if (name == "Skarnet.staged") {
            // A staged file that was already there is left as it was.
            tree.push_back("Skarnet/versions/1.4.0/Skarnet.staged"); // stays as it was
        }
        EXPECT_EQ(root.tree(), tree);
        EXPECT_EQ(root.get("Skarnet/versions/1.4.0/Skarnet.exe"), "fresh payload");
        struct stat st {};
        ASSERT_EQ(::stat((root / "Skarnet/versions/1.4.0/Skarnet.exe").c_str(), &st), 0);
        // Mode 0755 is expected in all three starting states, including over an existing file.
        EXPECT_EQ(st.st_mode & 07777, 0755u) << name;
    }
}

TEST(StageAndLandTest, SecondCompanionLandsUnderItsThreeFolders) {
    InstallRoot root;
    ASSERT_TRUE(stage_and_land(orlune, "2.0.1", bytes("x")));
    EXPECT_EQ(*version_exe(orlune, "2.0.1"),
              root / "Corvane/Apps/Orlune/versions/2.0.1/orlune.exe");
    EXPECT_EQ(root.get("Corvane/Apps/Orlune/versions/2.0.1/orlune.exe"), "x");
}

TEST(StageAndLandTest, FailuresNameTheirPath) {
    const std::string dir = "Skarnet/versions/1.4.0";
    {
        InstallRoot root;
        Release<void> landed;
        {
            // A limit of 0 fails the staging write at its first byte, leaving only the folders
            // made on the way.
            testing::FileSizeLimit limit(0);
            landed = stage_and_land(skarnet, "1.4.0", bytes("x"));
        }
        ASSERT_FALSE(landed);
        EXPECT_EQ(landed.error().message(), "install failed: cannot stage " +
                                                (root / dir / "Skarnet.staged").string() +
                                                ": File too large");
        EXPECT_EQ(root.tree(), (std::vector<std::string>{"Skarnet", "Skarnet/versions", dir}));
    }
    {
        InstallRoot root;
        // A folder at the executable's name makes landing fail.
        root.put(dir + "/Skarnet.exe/keep", "a folder in the executable's place");
        auto landed = stage_and_land(skarnet, "1.4.0", bytes("x"));
        ASSERT_FALSE(landed);
        EXPECT_EQ(landed.error().message(), "install failed: cannot land " +
                                                (root / dir / "Skarnet.exe").string() +
                                                ": Is a directory");
        // The staged file was this call's own: nobody else would ever land it.
        EXPECT_EQ(root.tree(),
                  (std::vector<std::string>{"Skarnet", "Skarnet/versions", dir,
                                            dir + "/Skarnet.exe", dir + "/Skarnet.exe/keep"}));
    }
    {
        InstallRoot root;
        // A file where the versions folder goes makes creating the version folder fail.
        root.put("Skarnet/versions", "a file");
        auto landed = stage_and_land(skarnet, "1.4.0", bytes("x"));
        ASSERT_FALSE(landed);
        EXPECT_EQ(landed.error().message(),
                  "install failed: cannot create " + (root / dir).string() + ": Not a directory");
    }
}

// Two launchers on one install root may stage the same version at once: each stages beside
// the other, and the executable is always one of the payloads whole. Here the second stages
// and lands while the first is half-way through writing its own.
TEST(StageAndLandTest, TwoProcessesStagingOneVersionAtOnce) {
    InstallRoot root;
    // Two payloads of 1048576 bytes each, filled with different bytes, so any mix of the two shows
    // in the counts.
    const std::vector<std::uint8_t> first(1 << 20, 'a'), second(1 << 20, 'b');
    int paused[2], resume[2];
    ASSERT_EQ(::pipe(paused), 0);
    ASSERT_EQ(::pipe(resume), 0);
    // The child is the first writer. Its probe::pause is set after fork, so only the child's
    // writes are armed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(paused[0]);
        ::close(resume[1]);
        // Armed at the payload size, the child's one large write stops after half, signals on
        // paused and waits on resume.
        probe::pause = {first.size(), paused[1], resume[0]};
        auto landed = stage_and_land(skarnet, "1.5.0", first);
        if (!landed) {
            std::fprintf(stderr, "%s\n", landed.error().message().c_str());
        }
        ::_exit(landed ? 0 : 1);
    }
    ::close(paused[1]);
    ::close(resume[0]);
    char event = 0;
    // Once this byte arrives the child is mid-write, so the parent stages and lands its own copy
    // meanwhile.
    const bool held = ::read(paused[0], &event, 1) == 1;
    const auto landed = stage_and_land(skarnet, "1.5.0", second);
    ::close(resume[1]); // lets the first go on
    int status = 0;
    // Closing resume let the child finish. Waiting for it here means both writers have landed
    // before the checks run.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(paused[0]);
    ASSERT_TRUE(held) << "the first never reached its write";
    ASSERT_TRUE(landed) << landed.error().message();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first failed, as above";
    const auto exe = root.get("Skarnet/versions/1.5.0/Skarnet.exe");
    ASSERT_TRUE(exe);
    // Whichever writer landed last, the executable must be one whole payload, never parts of each.
    EXPECT_TRUE(std::ranges::equal(*exe, first) || std::ranges::equal(*exe, second))
        << "a torn executable: " << std::ranges::count(*exe, 'a') << " bytes of the first, "
        << std::ranges::count(*exe, 'b') << " of the second";
    // Neither writer's staged file remains.
    EXPECT_EQ(root.tree(),
              (std::vector<std::string>{"Skarnet", "Skarnet/versions", "Skarnet/versions/1.5.0",
                                        "Skarnet/versions/1.5.0/Skarnet.exe"}));
}

// A process that has ended and been reaped.
pid_t ended_process() {
    // The child is forked and reaped here, so the pid names no running child when the test uses
    // it.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A write cut off by the end of its process (a kill, a power cut) leaves its part behind. The
// next write of the same name removes the parts whose writer is gone, and nothing else.
TEST(PartTest, AWriteRemovesTheLeftoversOfItsNameWhoseWriterIsGone) {
    const auto gone = std::to_string(ended_process());
    const auto alive = std::to_string(::getpid());
    // Ended as well, but answered as another user's by the stand-in for kill.
    const pid_t not_ours = ended_process();
    probe::not_ours = {not_ours};
    struct Case {
        std::string name, folder, file;
        std::function<bool()> write;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"a pointer file", "Skarnet", "current.txt",
         [] { return bool(set_current(skarnet.folder, "1.5.0")); }, "current.txt"},
        {"a staged executable", "Skarnet/versions/1.5.0", "Skarnet.staged",
         [] { return bool(stage_and_land(skarnet, "1.5.0", bytes("x"))); }, "Skarnet.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRoot root;
        const auto part = [&](const std::string& pid, const std::string& tail) {
            // A leftover's name is a dot, the file's name, a dot, the writer's pid and then the
            // tail. For current.txt, pid 42 and the tail ".0.part", that gives
            // .current.txt.42.0.part.
            return "." + c.file + "." + pid + tail;
        };
        // Only these match the pattern with a number before .part and a writer that has ended.
        const std::vector<std::string> removed = {part(gone, ".0.part"), part(gone, ".17.part")};
        // Kept are parts whose writer is alive or cannot be signalled, another file's part, and
        // names that break the pattern: a missing or non-numeric counter, an extra suffix, a
        // negative pid or no leading dot.
        const std::vector<std::string> kept = {
            part(alive, ".0.part"),                    // its writer still runs
            part("1", ".0.part"),                      // one we may not signal, or that runs
            part(std::to_string(not_ours), ".0.part"), // one we may not signal
            ".other.txt." + gone + ".0.part",
            part(gone, ".part"),
            part(gone, ".x.part"),
            part(gone, ".0.part.old"),
            part("-" + gone, ".0.part"),
            c.file + "." + gone + ".0.part",
        };
        std::vector<std::string> tree;
        for (const auto& name : removed) {
            root.put(c.folder + "/" + name, "cut off");
        }
        for (const auto& name : kept) {
            root.put(c.folder + "/" + name, "kept");
            tree.push_back(c.folder + "/" + name);
        }
        ASSERT_TRUE(c.write());
        tree.push_back(c.folder + "/" + c.written);
        // Each folder above the written file also appears in the listing, up to the root.
        for (auto folder = std::filesystem::path(c.folder); !folder.empty();
             folder = folder.parent_path()) {
            tree.push_back(folder.string());
        }
        std::ranges::sort(tree);
        EXPECT_EQ(root.tree(), tree);
    }
    probe::not_ours.clear();
}

// Nothing takes its name before its bytes are on the disk, and the folder is flushed after the
// rename, so that a crash leaves the old file or the new one whole. Each folder made on the
// way is flushed into the folder above before anything names it.
TEST(DurabilityTest, FlushesTheBytesBeforeTheNameAndTheFolderAfter) {
    struct Case {
        std::string name;
        std::function<bool(const InstallRoot&)> write;
        std::vector<std::string> made; // the folders the write makes, outermost first
        std::string folder, file;
        // The size the file must have when it is flushed: 6 for "1.5.0\n", 5 for "fresh".
        std::uintmax_t size;
    };
    const std::vector<Case> cases = {
        {"a pointer file",
         [](const InstallRoot& root) {
             return bool(write_pointer(root / "Skarnet/current.txt", "1.5.0"));
         },
         {"Skarnet"},
         "Skarnet",
         "current.txt",
         6},
        {"a landed executable",
         [](const InstallRoot&) { return bool(stage_and_land(skarnet, "1.5.0", bytes("fresh"))); },
         {"Skarnet", "Skarnet/versions", "Skarnet/versions/1.5.0"},
         "Skarnet/versions/1.5.0",
         "Skarnet.exe",
         5},
        {"a pointer file in a folder already there",
         [](const InstallRoot& root) {
             root.put("Skarnet/client.txt", "x");
             // Laying client.txt flushes as well, so the record starts over before the watched
             // write.
             probe::flushed.clear(); // the flushes of the file laid before
             return bool(write_pointer(root / "Skarnet/current.txt", "1.5.0"));
         },
         {},
         "Skarnet",
         "current.txt",
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRoot root;
        // Canonical, because the links in /proc/self/fd name resolved paths.
        const auto base = std::filesystem::canonical(root.root());
        probe::flushed.clear();
        ASSERT_TRUE(c.write(root));
        // One flush per folder made, then one for the file, then one for its folder. That is 1
        // plus 2 for a new Skarnet, 3 plus 2 for the executable, and just 2 when the folder
        // already exists.
        ASSERT_EQ(probe::flushed.size(), c.made.size() + 2);
        for (std::size_t i = 0; i < c.made.size(); ++i) {
            const std::filesystem::path made(c.made[i]);
            // Each made folder is flushed through its parent, which must already list it.
            EXPECT_EQ(probe::flushed[i].path, (base / made).parent_path());
            EXPECT_TRUE(std::ranges::count(probe::flushed[i].names, made.filename().string()))
                << made << " is flushed into the folder above once it is made";
        }
        const auto& file = probe::flushed[c.made.size()];
        const auto& folder = probe::flushed[c.made.size() + 1];
        EXPECT_EQ(file.path.parent_path(), base / c.folder);
        // The file is flushed under a name other than its final one, before it is renamed.
        EXPECT_NE(file.path.filename(), c.file) << "flushed only once it had its name";
        EXPECT_EQ(file.size, c.size) << "flushed before all of it was written";
        EXPECT_EQ(folder.path, base / c.folder);
        EXPECT_TRUE(std::ranges::count(folder.names, c.file))
            << "the folder is flushed once the file has its name";
        // By the time the folder is flushed, the temporary name is gone from its listing.
        EXPECT_FALSE(std::ranges::count(folder.names, file.path.filename().string()));
    }
}

TEST(VersionTest, OnlyPlainFolderNamesAreAccepted) {
    // Refused: the empty name, dot names, anything with a slash, a backslash or a drive-style
    // colon, the characters Windows forbids in names, and control characters.
    const std::vector<std::string> refused = {"",
                                              ".",
                                              "..",
                                              "a/b",
                                              "/abs",
                                              "a\\b",
                                              "..\\..\\x",
                                              "C:x",
                                              "C:",
                                              "a<b",
                                              "a>b",
                                              "a\"b",
                                              "a|b",
                                              "a?b",
                                              "a*b",
                                              "tab\there",
                                              std::string("nul\0x", 5),
                                              "\x1b[0m",
                                              "del\x7f"};
    for (const auto& version : refused) {
        InstallRoot root;
        auto exe = version_exe(skarnet, version);
        ASSERT_FALSE(exe) << version;
        EXPECT_EQ(exe.error().message(),
                  "install failed: the version `" + version + "` is not a plain folder name");
        auto landed = stage_and_land(skarnet, version, bytes("x"));
        ASSERT_FALSE(landed) << version;
        EXPECT_TRUE(landed.error().is<ReleaseError::InstallFailed>());
        // Refusal comes before any folder is made.
        EXPECT_TRUE(root.tree().empty()) << version;
    }
    // Longer runs of dots, inner spaces and the characters of pre-release and build tags are all
    // accepted as plain folder names.
    for (std::string_view version : {"1.4.0", "1.4.0-rc.1+build.7", "...", "v 2"}) {
        InstallRoot root;
        EXPECT_TRUE(version_exe(skarnet, version)) << version;
    }
}

TEST(NoInstallRootTest, EveryOperationFailsAndTouchesNothing) {
    InstallRoot root; // a folder to watch; the variables that could name it go
    root.unset_every_root();
    const auto cwd = std::filesystem::current_path();
    // The test works from inside the watched folder, so anything written to a relative path would
    // show in its tree.
    std::filesystem::current_path(root.root());
    LogCapture logs;

    std::vector<ReleaseError> errors;
    // An ASSERT inside a lambda returns from the lambda only, so a success is reported and the
    // remaining calls still run.
    auto keep = [&](auto result) {
        ASSERT_FALSE(result);
        errors.push_back(result.error());
    };
    keep(local_path(skarnet.folder, "current.txt"));
    keep(read_pointer(skarnet.folder, "current.txt"));
    keep(version_exe(skarnet, "1.4.0"));
    keep(stage_and_land(skarnet, "1.4.0", bytes("x")));
    keep(set_current(skarnet.folder, "1.4.0"));
    keep(roll_back(orlune.folder));
    std::filesystem::current_path(cwd);

    for (const auto& error : errors) {
        EXPECT_EQ(error.message(),
                  "configuration: no install root: the user profile directory is unset");
    }
    // No call wrote or logged anything: the missing root is only returned.
    EXPECT_TRUE(root.tree().empty());
    EXPECT_TRUE(logs.events().empty());
}

TEST(EmptyInstallRootTest, PathsAreRelativeToTheWorkingFolder) {
    InstallRoot root;
    // Set but empty, the root is the empty path, so every path is relative and lands in the
    // working folder.
    root.env.set("LOCALAPPDATA", "");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(root.root());
    auto set = set_current(skarnet.folder, "1.4.0");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(set);
    EXPECT_EQ(root.get("Skarnet/current.txt"), "1.4.0\n");
}

} // namespace
} // namespace kestrix::install
