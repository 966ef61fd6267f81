// The user's temporary folder: which folder is taken and which passed over, and that what goes
// in it goes through the folder as it was checked. The rules are seen as the hand-over meets
// them, through the installer it writes, and directly where a test needs the folder itself.
#include "native/selfupdate/handover.hpp"
#include "platform/os/user_temp.hpp"
#include "support/temp_folders.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::selfupdate {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
namespace probe = testing::probe;
using testing::InstallerFileTest;
using testing::OTHER_USER;

// Without a usable runtime folder the installer goes to a folder of ours under the system
// temporary folder: mode 0700, a name with a random tail, and the same folder on every run.
TEST_F(InstallerFileTest, RuntimeFolderOthersCanEnterFallsBackToOneFolderOfOurOwn) {
    std::optional<fs::path> first;
    auto expect_fallback = [&](const std::string& why) {
        auto written = write_installer(payload_);
        ASSERT_TRUE(written) << why << ": " << written.error().message();
        EXPECT_EQ(written->path.filename(), "corvane-launcher-setup.exe") << why;
        const auto folder = written->path.parent_path();
        EXPECT_EQ(folder.parent_path(), system_temp_.path()) << why;
        const auto name = folder.filename().string();
        EXPECT_TRUE(name.starts_with(fallback_prefix())) << name;
        EXPECT_EQ(name.size(), fallback_prefix().size() + 6) << name;
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << why;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << why;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << why;
        EXPECT_EQ(st.st_uid, ::geteuid()) << why;
        first = first.value_or(folder);
        EXPECT_EQ(folder, *first) << why << ": an earlier run's folder is found again";
    };
    for (mode_t mode : {0777, 0755, 01777}) {
        ::chmod(runtime_.path().c_str(), mode);
        expect_fallback("runtime folder of mode " + std::to_string(mode));
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    expect_fallback("no runtime folder");
    ::setenv("XDG_RUNTIME_DIR", "relative/folder", 1);
    expect_fallback("a relative runtime folder");

    // Another system temporary folder gets a folder of another name.
    TempDir other_temp;
    ::setenv("TMPDIR", other_temp.path().c_str(), 1);
    auto elsewhere = write_installer(payload_);
    ASSERT_TRUE(elsewhere);
    EXPECT_NE(elsewhere->path.parent_path().filename(), first->filename());
}

// Names another user of the machine could take first, before the launcher ever ran, and folders
// that are not ours alone: each is passed over, none is written into or followed, and the
// installer still gets a folder of its own.
TEST_F(InstallerFileTest, NamesTakenFirstAreSteppedAround) {
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto uid = std::to_string(::geteuid());
    const auto base = system_temp_.path();
    TempDir elsewhere;
    using Make = std::function<void(const fs::path&)>;
    std::vector<fs::path> taken;
    auto take = [&](const std::string& name, const Make& make) {
        taken.push_back(base / name);
        make(taken.back());
    };
    auto folder_of = [](mode_t mode, uid_t owner) -> Make {
        return [mode, owner](const fs::path& p) {
            fs::create_directory(p);
            ::chmod(p.c_str(), mode);
            ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
        };
    };
    const Make file = [](const fs::path& p) { std::ofstream(p) << "taken"; };
    // Only root can give a folder to another user here; a file blocks a name as well.
    const bool root = ::geteuid() == 0;
    take("corvane-launcher-" + uid, root ? folder_of(0700, 65534) : file);
    take(fallback_prefix() + "aaaaaa",
         [&](const fs::path& p) { fs::create_symlink(elsewhere.path(), p); });
    take(fallback_prefix() + "bbbbbb", folder_of(0755, ::geteuid()));
    take(fallback_prefix() + "cccccc", file);
    if (root) {
        take(fallback_prefix() + "dddddd", folder_of(0700, 65534));
    }
    // Whoever runs the test: a folder of the right name the system tells as another user's.
    take(fallback_prefix() + "eeeeee", folder_of(0700, ::geteuid()));
    probe::watch(taken.back()).owner = OTHER_USER;
    ::chmod(elsewhere.path().c_str(), 0700);

    auto written = write_installer(payload_);
    ASSERT_TRUE(written) << written.error().message();
    const auto folder = written->path.parent_path();
    EXPECT_EQ(folder.parent_path(), base);
    for (const auto& p : taken) {
        EXPECT_NE(folder, p);
        if (fs::is_directory(fs::symlink_status(p))) {
            EXPECT_TRUE(fs::is_empty(p)) << p;
        }
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(content(written->path).size(), payload_.size());
}

// A system temporary folder in which another user could move our folder aside and put theirs
// in its place is passed over for the next place the system names, and nothing is made in it.
TEST_F(InstallerFileTest, TemporaryFoldersOthersCouldChangeArePassedOver) {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMP", system_temp_.path().c_str(), 1);
    TempDir candidates;
    struct Case {
        std::string name;
        mode_t mode;
        uid_t owner;
        bool used;
        std::optional<uid_t> told = {}; // the owner the system is made to report
    };
    std::vector<Case> cases = {
        {"open to all, not sticky", 0777, ::geteuid(), false},
        {"open to its group, not sticky", 0775, ::geteuid(), false},
        {"open to all and sticky", 01777, ::geteuid(), true},
        {"closed to others", 0755, ::geteuid(), true},
        // Whoever runs the test: the owner as the system tells it.
        {"told as another user's, closed to others", 0755, ::geteuid(), false, OTHER_USER},
        {"told as another user's, open to all and sticky", 01777, ::geteuid(), false, OTHER_USER},
        {"told as root's, closed to others", 0755, ::geteuid(), true, 0},
    };
    // Only root can give a folder to another user here.
    if (::geteuid() == 0) {
        cases.push_back({"another user's, closed to others", 0755, 65534, false});
        cases.push_back({"another user's, open to all and sticky", 01777, 65534, false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto candidate = candidates.path() / c.name;
        fs::create_directory(candidate);
        ::chmod(candidate.c_str(), c.mode);
        ASSERT_EQ(::chown(candidate.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        probe::folders.clear();
        if (c.told) {
            probe::watch(candidate).owner = c.told;
        }
        ::setenv("TMPDIR", candidate.c_str(), 1);
        auto written = write_installer(payload_);
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(written->path.parent_path().parent_path(),
                  c.used ? candidate : system_temp_.path());
        EXPECT_EQ(fs::is_empty(candidate), !c.used);
    }

    // A link, even to a fit folder, and a relative name are passed over as well.
    fs::create_symlink(candidates.path() / "closed to others", candidates.path() / "link");
    for (const auto& tmpdir : {candidates.path() / "link", fs::path("relative")}) {
        SCOPED_TRACE(tmpdir);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        auto written = write_installer(payload_);
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(written->path.parent_path().parent_path(), system_temp_.path());
    }
    ::unsetenv("TMP");
}

// The folder handed out is the one that was checked: a path swapped for a link after the
// check leads none of its files elsewhere.
TEST_F(InstallerFileTest, TheFolderCheckedIsTheFolderUsed) {
    auto temp = os::user_temp_folder();
    ASSERT_TRUE(temp) << temp.error();
    const std::string name(INSTALLER_NAME);
    TempDir theirs;
    const auto aside = system_temp_.path() / "moved aside";
    fs::rename(temp->path, aside);
    fs::create_symlink(theirs.path(), temp->path);
    std::ofstream(theirs.path() / name) << "theirs";
    std::ofstream(aside / name) << "ours";

    auto held = os::read_file_at(temp->folder, name);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, "ours");
    ASSERT_TRUE(os::date_file_at(temp->folder, name, std::chrono::system_clock::time_point{}));
    auto stamp = os::stamp_file_at(temp->folder, name);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 4u);
    EXPECT_EQ(stamp->changed, std::chrono::system_clock::time_point{});
    struct stat st {};
    ASSERT_EQ(::stat((theirs.path() / name).c_str(), &st), 0);
    EXPECT_NE(st.st_mtim.tv_sec, 0);
}

// Run by its path again, the installer's folder must be one that no one else can change from
// any level above it: a base under a folder another user may write in or owns, or reached
// through a link, is passed over for the next place the system names. Reached through a
// descriptor, the base's own checks are enough.
TEST_F(InstallerFileTest, ByPathEveryFolderAboveTheBaseMustBeClosedToOthers) {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMP", system_temp_.path().c_str(), 1);
    TempDir above;
    struct Case {
        std::string name;
        mode_t mode;
        std::optional<uid_t> told; // the owner the system is made to report
        bool by_path_used;
    };
    const std::vector<Case> cases = {
        {"open to all, not sticky", 0777, {}, false},
        {"open to its group, not sticky", 0775, {}, false},
        {"another user's", 0755, OTHER_USER, false},
        {"open to all and sticky", 01777, {}, true},
        {"root's", 0755, 0, true},
        {"closed to others", 0755, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parent = above.path() / c.name;
        const auto base = parent / "base";
        fs::create_directories(base);
        ::chmod(parent.c_str(), c.mode);
        probe::folders.clear();
        if (c.told) {
            probe::watch(parent).owner = c.told;
        }
        ::setenv("TMPDIR", base.c_str(), 1);
        for (auto reach : {os::Reach::Path, os::Reach::Descriptor}) {
            const bool by_path = reach == os::Reach::Path;
            auto temp = os::user_temp_folder(reach);
            ASSERT_TRUE(temp) << temp.error();
            EXPECT_EQ(temp->path.parent_path(),
                      !by_path || c.by_path_used ? base : system_temp_.path())
                << (by_path ? "by path" : "through a descriptor");
        }
    }
    // A link above the base, even to a fit folder, and a runtime folder under a folder others
    // may change.
    probe::folders.clear();
    fs::create_symlink(above.path() / "closed to others", above.path() / "link");
    ::setenv("TMPDIR", (above.path() / "link" / "base").c_str(), 1);
    auto linked = os::user_temp_folder(os::Reach::Path);
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_EQ(linked->path.parent_path(), system_temp_.path());
    EXPECT_EQ(os::user_temp_folder(os::Reach::Descriptor)->path.parent_path(),
              above.path() / "link" / "base");
    const auto runtime = above.path() / "open to all, not sticky" / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(os::user_temp_folder(os::Reach::Path)->path.parent_path(), system_temp_.path());
    EXPECT_EQ(os::user_temp_folder(os::Reach::Descriptor)->path, runtime);
    ::unsetenv("TMP");
}

} // namespace
} // namespace kestrix::selfupdate
