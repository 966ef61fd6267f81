#include "native/selfupdate/handover.hpp"
#include "platform/os/process.hpp"
#include "support/fixture_program.hpp"
#include "support/temp_folders.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

namespace kestrix::selfupdate {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
namespace fs = std::filesystem;
namespace probe = testing::probe;
using testing::InstallerFileTest;
using testing::OTHER_USER;

// A program placed by the test, as the hand-over is given an installer it wrote.
Installer given(const fs::path& program) {
    return Installer{program, os::Fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC)), false};
}

TEST(PsQuoteTest, DoublesEveryKindOfSingleQuote) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\Program Files\\Corvane\\launcher.exe", "'C:\\Program Files\\Corvane\\launcher.exe'"},
        {"", "''"},
        {"it's", "'it''s'"},
        {"''", "''''''"},
        {"a\u2018b", "'a\u2018\u2018b'"},
        {"a\u2019b", "'a\u2019\u2019b'"},
        {"a\u201Ab", "'a\u201A\u201Ab'"},
        {"a\u201Bb", "'a\u201B\u201Bb'"},
        // Neighbours of the quotes stay single.
        {"\u201C\u201D\u2017\u201F\"`", "'\u201C\u201D\u2017\u201F\"`'"},
        {"x'; Remove-Item -Recurse C:\\; '", "'x''; Remove-Item -Recurse C:\\; '''"},
        // Bytes that are not UTF-8, each ill-formed run one U+FFFD; a lone surrogate as well.
        {"a\xFF"
         "b",
         "'a\uFFFDb'"},
        {"a\xE2\x80"
         "'",
         "'a\uFFFD'''"},
        {"\xED\xA0\x80", "'\uFFFD\uFFFD\uFFFD'"},
        {"\xC0\xAF", "'\uFFFD\uFFFD'"},
        {"\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80'"},
    };
    for (const auto& [path, quoted] : cases) {
        EXPECT_EQ(ps_quote(path), quoted) << path;
    }
}

TEST(PowerShellTest, ScriptAndArgumentsInTheirOrder) {
    auto script = powershell_script(4242, 30,
                                    "C:\\Users\\Ann O'Neil\\AppData\\Local\\Temp\\"
                                    "corvane-launcher-setup.exe",
                                    "C:\\Program Files\\Corvane\u2019s\\Corvane Launcher.exe");
    EXPECT_EQ(script, "Wait-Process -Id 4242 -Timeout 30 -ErrorAction SilentlyContinue; "
                      "Start-Process -FilePath 'C:\\Users\\Ann O''Neil\\AppData\\Local\\Temp\\"
                      "corvane-launcher-setup.exe' -ArgumentList '/S' -Wait; "
                      "Start-Process -FilePath 'C:\\Program Files\\Corvane\u2019\u2019s\\Corvane "
                      "Launcher.exe'");
    EXPECT_EQ(powershell_arguments(script),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                        "-Command", script}));
}

TEST(ShellHandOverTest, PathsTravelAsArgumentsNotScript) {
    const fs::path installer = "/tmp/a 'b' \"c\" $(touch x)/setup.exe";
    const fs::path launcher = "/opt/`id`;launcher";
    auto args = shell_arguments(77, 30, installer, launcher);
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], "-c");
    EXPECT_EQ(args[1], shell_arguments(1, 1, "/x", "/y")[1]) << "the script never varies";
    EXPECT_EQ((std::vector<std::string>(args.begin() + 3, args.end())),
              (std::vector<std::string>{"77", "30", installer.string(), launcher.string()}));
}

// The three steps for real: wait for a process, run the installer with "/S" to its end, start
// the launcher again. Folders with blanks, quotes and shell syntax prove nothing is spliced.
TEST(ShellHandOverTest, WaitsForTheProcessThenInstallsThenRestarts) {
    TempDir dir;
    const fs::path base = dir.path() / "it's a \"dir\" $(false) `x`";
    const auto waited = base / "old launcher";
    const auto installer = base / std::string(INSTALLER_NAME);
    const auto launcher = base / "new launcher";
    testing::place_program(waited, "exit 1500 0");
    testing::place_program(installer, "exit 300 0");
    testing::place_program(launcher, "run 0");

    auto old = os::spawn(waited, {});
    ASSERT_TRUE(old);
    auto old_record = testing::wait_record(waited);
    ASSERT_TRUE(old_record);
    const auto pid = static_cast<std::uint32_t>(old->pid());
    old->release(); // collected as it ends, as the launcher's own parent would

    auto shell = os::spawn("/bin/sh", shell_arguments(pid, 30, installer, launcher));
    ASSERT_TRUE(shell);
    auto installed = testing::wait_record(installer, 30s);
    auto restarted = testing::wait_record(launcher, 30s);
    ASSERT_TRUE(installed);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(installed->args, std::vector<std::string>{"/S"});
    EXPECT_TRUE(restarted->args.empty());
    EXPECT_GE(installed->started_ms, old_record->started_ms + 1500);
    EXPECT_GE(restarted->started_ms, installed->started_ms + 300);
    ::kill(restarted->pid, SIGKILL);
}

// The launcher that does not end: after the wait the installer runs anyway. Here the waited
// process is this test itself, as it is the launcher in the program.
TEST(ShellHandOverTest, GoesOnWhenTheProcessOutlastsTheWait) {
    // Through its descriptor, as it is run wherever the system names descriptors by a path,
    // and by its path where it does not.
    for (bool by_path : {false, true}) {
        SCOPED_TRACE(by_path ? "by its path" : "through its descriptor");
        TempDir dir;
        const auto installer = dir.path() / "setup dir" / std::string(INSTALLER_NAME);
        const auto launcher = dir.path() / "launcher dir" / "launcher";
        testing::place_program(installer, "exit 0 0");
        testing::place_program(launcher, "run 0");
        Installer given_one = given(installer);
        given_one.by_path = by_path;

        const auto before = testing::now_ms();
        ASSERT_TRUE(hand_over(given_one, launcher, 1s));
        auto installed = testing::wait_record(installer, 30s);
        auto restarted = testing::wait_record(launcher, 30s);
        ASSERT_TRUE(installed);
        ASSERT_TRUE(restarted);
        ::kill(restarted->pid, SIGKILL);
        EXPECT_GE(installed->started_ms, before + 1000);
        EXPECT_EQ(installed->args, std::vector<std::string>{"/S"});
        // The installer holds only the descriptor it was run through, if any; the launcher
        // not even that.
        EXPECT_EQ(installed->fds, by_path ? (std::vector<std::string>{"0", "1", "2"})
                                          : (std::vector<std::string>{"0", "1", "2", "3"}));
        EXPECT_EQ(restarted->fds, (std::vector<std::string>{"0", "1", "2"}));
    }
}

TEST_F(InstallerFileTest, WrittenWholeWithModeAndReplacesAnEarlierOne) {
    const auto expected = runtime_.path() / "corvane-launcher-setup.exe";
    std::ofstream(expected) << "an installer from an earlier update, longer than this one";
    auto written = write_installer(payload_);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(written->path, expected);
    EXPECT_EQ(content(expected), std::string("MZ\0\1\2\xFF", 6));
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(runtime_.path()), fs::directory_iterator{}), 1);
}

TEST_F(InstallerFileTest, LinkAtTheNameIsReplacedNotFollowed) {
    const auto victim = system_temp_.path() / "victim";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, runtime_.path() / "corvane-launcher-setup.exe");
    auto written = write_installer(payload_);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(content(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(written->path));
    EXPECT_EQ(content(written->path).size(), payload_.size());
}

// What a hand-over leaves behind tells the next start whether it ran moments ago for the same
// release: the installer file, byte for byte the payload, dated less than five minutes ago by
// a hand-over that started. An installer only written holds nothing back.
TEST_F(InstallerFileTest, TheSameInstallerHandedOverMomentsAgoIsARepeat) {
    using clock = fs::file_time_type::clock;
    const std::string same(payload_.begin(), payload_.end());
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> arrange;
        bool repeat;
    };
    const std::vector<Case> cases = {
        {"just handed over", [](const fs::path&) {}, true},
        {"written again, not handed over",
         [&](const fs::path&) { ASSERT_TRUE(write_installer(payload_)); }, false},
        {"written four minutes ago",
         [](const fs::path& p) { fs::last_write_time(p, clock::now() - 4min); }, true},
        {"written ten minutes ago",
         [](const fs::path& p) { fs::last_write_time(p, clock::now() - 10min); }, false},
        {"dated an hour ahead",
         [](const fs::path& p) { fs::last_write_time(p, clock::now() + 1h); }, false},
        {"other bytes of the same length",
         [&](const fs::path& p) {
             std::ofstream(p, std::ios::binary) << std::string(same.size(), 'x');
         },
         false},
        {"the payload and more",
         [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << same << "x"; }, false},
        {"a part of the payload",
         [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << same.substr(1); }, false},
        {"no installer file", [](const fs::path& p) { fs::remove(p); }, false},
        {"a link at the name to the same bytes, fresh",
         [&](const fs::path& p) {
             const auto copy = p.parent_path() / "copy";
             std::ofstream(copy, std::ios::binary) << same;
             fs::remove(p);
             fs::create_symlink(copy, p);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = write_installer(payload_);
        ASSERT_TRUE(written);
        EXPECT_FALSE(same_installer_ran_lately(payload_)) << "only written";
        mark_hand_over_started();
        c.arrange(written->path);
        EXPECT_EQ(same_installer_ran_lately(payload_), c.repeat);
    }
}

// However long the installer ran, the guard counts from its end: the hand-over dates the file
// again once the installer has returned, before the launcher starts.
TEST_F(InstallerFileTest, TheInstallersEndIsWhenItLastRan) {
    const std::string program = content(KESTRIX_FIXTURE_PROGRAM);
    const std::vector<std::uint8_t> payload(program.begin(), program.end());
    auto installer = write_installer(payload);
    ASSERT_TRUE(installer);
    std::ofstream(installer->path.string() + ".behaviour") << "exit 1000 0\n";
    mark_hand_over_started();
    // As though the wait and the installer had taken ten minutes so far.
    fs::last_write_time(installer->path, fs::file_time_type::clock::now() - 10min);
    ASSERT_FALSE(same_installer_ran_lately(payload));
    const auto launcher = system_temp_.path() / "launcher";
    testing::place_program(launcher, "run 0");

    ASSERT_TRUE(hand_over(*installer, launcher, 0s));
    auto installed = testing::wait_record(installer->path, 30s);
    auto restarted = testing::wait_record(launcher, 30s);
    ASSERT_TRUE(installed);
    ASSERT_TRUE(restarted);
    ::kill(restarted->pid, SIGKILL);
    EXPECT_TRUE(same_installer_ran_lately(payload));
    // Dated after the installer's second of work, not as it began.
    const auto dated = std::chrono::duration_cast<std::chrono::milliseconds>(
        fs::file_time_type::clock::to_sys(fs::last_write_time(installer->path)).time_since_epoch());
    EXPECT_GE(dated.count(), installed->started_ms + 500);
}

// The folder is swapped for another of ours the moment it has been checked: the installer is
// still written into the folder checked, and the guard still reads that one, its bytes and
// its date, whatever lies at the path by then.
TEST_F(InstallerFileTest, WrittenAndFoundAgainThroughTheFolderChecked) {
    const std::string name(INSTALLER_NAME);
    const auto path = runtime_.path();
    const auto aside = system_temp_.path() / "ours, moved aside";
    const std::string same(payload_.begin(), payload_.end());
    // Ours goes aside and a folder of ours takes its place, holding `planted` when given.
    auto swap_once_checked = [&](std::optional<std::string> planted) {
        probe::watch(path).then = [=] {
            fs::rename(path, aside);
            fs::create_directory(path);
            ::chmod(path.c_str(), 0700);
            if (planted) {
                std::ofstream(path / name, std::ios::binary) << *planted;
                fs::last_write_time(path / name, fs::file_time_type::clock::now() - 10min);
            }
        };
    };
    auto put_back = [&] {
        probe::folders.clear();
        fs::remove_all(path);
        fs::rename(aside, path);
    };

    swap_once_checked(std::nullopt);
    auto written = write_installer(payload_);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(content(aside / name), same) << "written into the folder checked";
    EXPECT_FALSE(fs::exists(path / name)) << "nothing written by the path";
    put_back();

    // Handed over moments ago; what lies at the path by then is other bytes, dated long ago.
    ASSERT_TRUE(write_installer(payload_));
    mark_hand_over_started();
    swap_once_checked(std::string(same.size(), 'x'));
    EXPECT_TRUE(same_installer_ran_lately(payload_)) << "read through the folder checked";
    put_back();
    // And the other way round: the bytes are planted at the path, fresh.
    ASSERT_TRUE(write_installer(payload_));
    swap_once_checked(std::nullopt);
    probe::folders.back().then = [&, then = probe::folders.back().then] {
        then();
        std::ofstream(path / name, std::ios::binary) << same;
    };
    EXPECT_FALSE(same_installer_ran_lately(payload_)) << "read through the folder checked";
    put_back();
}

// Runs `act` as another user of the machine where this test may become one (as root), in a
// child that drops its privileges; otherwise this process does it, which shows the same.
void as_another_user(const std::function<void()>& act) {
    if (::geteuid() != 0) {
        act();
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(OTHER_USER) != 0 ||
            ::setuid(OTHER_USER) != 0 || ::geteuid() != OTHER_USER) {
            ::_exit(2);
        }
        try {
            act();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the other user could not make the swap: " << status;
}

// The temporary folder lies in a folder that another user may write in. While the hand-over
// waits for the launcher to end, that user moves our folder aside and puts one of theirs, with
// their own installer, at its path. The installer that runs is still the one written and
// checked, and theirs never runs.
TEST_F(InstallerFileTest, TheInstallerThatRunsIsTheOneWrittenWhateverBecomesOfItsPath) {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::chmod(system_temp_.path().c_str(), 0755); // the other user may pass through it
    const auto shared = system_temp_.path() / "shared";
    const auto base = shared / "base";
    fs::create_directories(base);
    ::chmod(shared.c_str(), 0777);
    ::setenv("TMPDIR", base.c_str(), 1);
    const std::string program = content(KESTRIX_FIXTURE_PROGRAM);
    auto installer = write_installer(std::vector<std::uint8_t>(program.begin(), program.end()));
    ASSERT_TRUE(installer) << installer.error().message();
    ASSERT_FALSE(installer->by_path);
    const auto within = fs::relative(installer->path, base);
    const auto moved = shared / "moved" / within;
    const auto launcher = system_temp_.path() / "launcher";
    testing::place_program(launcher, "run 0");
    // Theirs, ready beside ours.
    const auto theirs = shared / "theirs";
    testing::place_program(theirs / within, "exit 0 0");
    if (::geteuid() == 0) {
        for (const auto& p : {theirs, theirs / within.parent_path(), theirs / within}) {
            ASSERT_EQ(::chown(p.c_str(), OTHER_USER, OTHER_USER), 0);
        }
    }

    // The launcher that hands over is a child that ends only once the swap is made.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t launcher_process = ::fork();
    if (launcher_process == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        const char started = hand_over(*installer, launcher, 30s) ? 1 : 0;
        (void)::write(ready[1], &started, 1);
        char byte;
        (void)::read(go[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char started = 0;
    ASSERT_EQ(::read(ready[0], &started, 1), 1);
    ASSERT_EQ(started, 1) << "the hand-over did not start";
    as_another_user([&] {
        fs::rename(base, shared / "moved");
        fs::rename(theirs, base);
    });
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(launcher_process, &status, 0), launcher_process);
    ::close(ready[0]);

    auto installed = testing::wait_record(moved, 30s);
    auto restarted = testing::wait_record(launcher, 30s);
    ASSERT_TRUE(installed) << "ours never ran";
    ASSERT_TRUE(restarted);
    ::kill(restarted->pid, SIGKILL);
    EXPECT_EQ(installed->args, std::vector<std::string>{"/S"});
    EXPECT_FALSE(testing::read_record(installer->path)) << "theirs ran";
}

TEST(OwnExeTest, NamesTheRunningTest) {
    auto exe = own_exe();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->filename(), "unit_selfupdate_handover_test");
}

} // namespace
} // namespace kestrix::selfupdate
