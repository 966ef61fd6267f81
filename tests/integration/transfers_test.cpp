// Transfers in flight together, and answers that are not read without end.
#include "fixtures/fake_server.hpp"
#include "fixtures/parties.hpp"
#include "native/apps.hpp"
#include "native/net/manifest.hpp"
#include "native/report/notes.hpp"
#include "native/report/run.hpp"
#include "support/log_capture.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace kestrix::net {
namespace {

using fixtures::Reply;
using namespace std::chrono_literals;

constexpr const char* MANIFEST = "/api/release/manifest";
const std::string PUBLISHED = R"(["1.0",null,false,0,"https://x/a",1,"aa","bb"])";

asio::awaitable<bool> published(commands::Context context, std::string app) {
    auto manifest = co_await fetch_manifest(context, std::move(app));
    co_return manifest.has_value();
}

class TransfersTest : public ::testing::Test, protected fixtures::Loopback {
protected:
    TransfersTest() {
        root.put("Skarnet/client.txt", "install-1");
        app.state().manage(report::Run{"run-1"});
    }

    std::future<bool> start_query(const commands::Context& context, std::string id) {
        return asio::co_spawn(app.runtime(), published(context, std::move(id)), asio::use_future);
    }
};

TEST_F(TransfersTest, EightStalledQueriesHoldNothingTheNinthNeeds) {
    fixtures::SilentServer stalled; // accepts and never answers; gone first, which frees the eight
    commands::Context held{app, {}, ctx.parties};
    held.parties.release_server = stalled.origin();
    std::vector<std::future<bool>> queries;
    for (int i = 0; i < 8; ++i) {
        queries.push_back(start_query(held, "companion"));
    }
    EXPECT_TRUE(stalled.await_accepted(8))
        << "only " << stalled.accepted() << " of the eight queries are in flight";

    release.route(MANIFEST, Reply::with(200, PUBLISHED));
    auto ninth = start_query(ctx, "orlune");
    ASSERT_EQ(ninth.wait_for(30s), std::future_status::ready)
        << "the ninth query waits behind the stalled ones";
    EXPECT_TRUE(ninth.get());
    for (auto& query : queries) {
        EXPECT_EQ(query.wait_for(0s), std::future_status::timeout) << "a stalled query ended";
    }
}

TEST_F(TransfersTest, AnswersReadWholeEndAtOneMebibyte) {
    const std::size_t limit = 1024 * 1024;
    const std::string query = release.url(MANIFEST) +
                              "?app=companion&channel=stable&os=" + std::string(OS_TAG) +
                              "&client=install-1";
    struct Case {
        std::size_t total; // the manifest, then spaces up to this
        bool decodes;
    };
    const Case cases[] = {{limit, true}, {limit + 1, false}, {64 * limit, false}};
    for (const auto& c : cases) {
        release.route(MANIFEST, Reply::flood(PUBLISHED, c.total));
        auto got = app.run(fetch_manifest(ctx, "companion"));
        if (c.decodes) {
            EXPECT_TRUE(got) << got.error().message();
            continue;
        }
        ASSERT_FALSE(got) << c.total;
        EXPECT_EQ(got.error().message(),
                  "the manifest would not decode: request or response body error for url (" +
                      query + ")");
    }
    EXPECT_TRUE(release.await_cut_short(1)) << "the long answer was read to its end";

    companion.route("/api/telemetry/install", Reply::flood(R"({"sharing":true})", 64 * limit));
    companion.route("/api/telemetry/launcher", Reply::with(204));
    testing::LogCapture capture;
    app.run(report::tell_note(ctx, report::NoteEvent{report::NoteEvent::UpdateInstalled{"1", "2"}},
                              apps::CATALOG[0]));
    auto lines = capture.with_message("the launcher's note was not told");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].field("error"),
              "the install's sharing answer would not decode: request or response body error "
              "for url (" +
                  companion.url("/api/telemetry/install") + "?client=install-1)");
    EXPECT_TRUE(companion.requests_to("/api/telemetry/launcher").empty());
}

} // namespace
} // namespace kestrix::net
