#include "native/commands/dispatcher.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/opener_env.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

namespace kestrix::commands {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using testing::FakeApp;
using testing::RecordingResponder;
namespace fs = std::filesystem;

// Set once, before GIO reads any of it.
testing::OpenerEnv& opener() {
    static testing::OpenerEnv env(true);
    return env;
}

// The processes that run `program` now, also while GIO's launch helper is still on its way to
// it: both hold the path, as the desktop entry names it, in their command line.
std::vector<pid_t> running_copies(const fs::path& program) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline");
        std::string arg;
        while (in && std::getline(in, arg, '\0')) {
            if (arg == program.string()) {
                out.push_back(std::stoi(entry.path().filename().string()));
                break;
            }
        }
    }
    return out;
}

// Waits until copies left by earlier opens have ended and clears their record, so that
// whatever `started` sees afterwards is new.
void settle(const fs::path& program) {
    for (pid_t pid : running_copies(program)) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) {
            pollfd ended{fd, POLLIN, 0};
            ::poll(&ended, 1, -1);
            ::close(fd);
        }
    }
    fs::remove(program.string() + ".record");
}

// Whether a copy of `program` runs now or has run since `settle`. Exact once every open that
// could have started it has answered: GIO answers after the exec, and the program writes its
// record before it ends, so a copy that /proc no longer shows has left its record.
bool started(const fs::path& program) {
    return !running_copies(program).empty() || testing::read_record(program).has_value();
}

std::string call(FakeApp& app, const Json& args) {
    Dispatcher dispatcher(Context{app});
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_TRUE(dispatcher.invoke_handler({"open_link", args, "main", responder}));
    return responder->wait();
}

TEST(OpenLinkTest, OpensTheCatalogAddressThroughTheDefaultHandler) {
    struct Case {
        Json args;
        std::string address;
    };
    const std::vector<Case> cases = {
        {{{"companion", "companion"}, {"link", "site"}}, "https://skarnet.corvane.example"},
        {{{"companion", "companion"}, {"link", {{"discord", nullptr}}}},
         "https://community.corvane.example/invite/skarnet"},
        {{{"companion", "orlune"}, {"link", {{"site", nullptr}}}},
         "https://orlune.corvane.example"},
        {{{"companion", "orlune"}, {"link", "discord"}, {"address", "https://evil.example"}},
         "https://community.corvane.example/invite/orlune"},
    };
    auto& env = opener();
    testing::LogCapture logs;
    for (const auto& c : cases) {
        FakeApp app;
        EXPECT_EQ(call(app, c.args), "resolve:null") << c.args;
        EXPECT_EQ(env.take_opened(), c.address) << c.args;
    }
    EXPECT_TRUE(logs.events().empty());
    EXPECT_TRUE(testing::no_zombies_within(5s));
}

TEST(OpenLinkTest, RefusalsOpenNothing) {
    struct Case {
        Json args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {{{"companion", "launcher"}, {"link", "site"}},
         R"(reject:{"Check":"`launcher` is not a companion this launcher knows"})"},
        {{{"companion", "Orlune"}, {"link", {{"discord", nullptr}}}},
         R"(reject:{"Check":"`Orlune` is not a companion this launcher knows"})"},
    };
    const std::vector<Json> malformed_links = {"Site",
                                               Json::object(),
                                               {{"site", nullptr}, {"discord", nullptr}},
                                               {{"site", true}},
                                               {{"site", Json::object()}},
                                               nullptr,
                                               1,
                                               Json::array({"site"}),
                                               {{"Site", nullptr}}};
    auto& env = opener();
    settle(env.handler());
    testing::LogCapture logs;
    FakeApp app;
    for (const auto& c : cases) {
        EXPECT_EQ(call(app, c.args), c.answer);
    }
    for (const auto& link : malformed_links) {
        auto answer = call(app, {{"companion", "companion"}, {"link", link}});
        EXPECT_TRUE(answer.starts_with("reject:\"invalid args `link` for command `open_link`"))
            << link << " " << answer;
    }
    EXPECT_TRUE(call(app, {{"companion", "companion"}}).starts_with("reject:\""));
    EXPECT_TRUE(logs.events().empty());
    EXPECT_FALSE(started(env.handler()));
}

// Several opens at once each hold their own blocking thread and each answers.
TEST(OpenLinkTest, ConcurrentCallsAllAnswer) {
    opener();
    FakeApp app;
    Dispatcher dispatcher(Context{app});
    std::vector<std::shared_ptr<RecordingResponder>> responders;
    for (int i = 0; i < 4; ++i) {
        responders.push_back(std::make_shared<RecordingResponder>());
        dispatcher.invoke_handler(
            {"open_link", {{"companion", "orlune"}, {"link", "site"}}, "main", responders.back()});
    }
    for (auto& r : responders) {
        EXPECT_EQ(r->wait(), "resolve:null");
    }
    opener().take_opened();
}

} // namespace
} // namespace kestrix::commands
