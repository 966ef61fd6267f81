// Transfers in flight together, and answers that are not read without end.
#include "fixtures/fake_server.hpp"
#include "fixtures/parties.hpp"
#include "native/apps.hpp"
#include "native/net/manifest.hpp"
#include "native/report/notes.hpp"
#include "native/report/run.hpp"
#include "support/log_capture.hpp"

#include "native/net/http.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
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

// What the reading tasks below have done, for the test to wait on.
struct Readers {
    std::mutex mutex;
    std::condition_variable changed;
    int chunks = 0;
    int frames_gone = 0;

    void count(int& what) {
        std::lock_guard lock(mutex);
        ++what;
        changed.notify_all();
    }
    bool await_chunks(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return chunks >= count; });
    }
};

// Reads an answer's body until it ends, counting its pieces; the frame tells when it goes.
asio::awaitable<void> read_body(Transfers& transfers, std::string ca_file, std::string url,
                                std::shared_ptr<Readers> readers) {
    struct Frame {
        std::shared_ptr<Readers> readers;
        ~Frame() { readers->count(readers->frames_gone); }
    } frame{readers};
    HttpClient client(transfers, std::move(ca_file));
    auto response = co_await client.send(Request::get(std::move(url)));
    if (!response) {
        co_return;
    }
    for (;;) {
        auto chunk = co_await response->next_chunk();
        if (!chunk || chunk->empty()) {
            co_return;
        }
        readers->count(readers->chunks);
    }
}

TEST(TransfersEndTest, ARuntimeEndsWithTransfersInFlight) {
    fixtures::FakeServer endless;
    endless.route("/endless", Reply::flood("", SIZE_MAX));
    fixtures::SilentServer silent;
    auto readers = std::make_shared<Readers>();
    {
        asio::thread_pool runtime(2);
        Transfers& transfers = Transfers::of(runtime.get_executor());
        asio::co_spawn(runtime,
                       read_body(transfers, endless.ca_file(), endless.url("/endless"), readers),
                       asio::detached);
        asio::co_spawn(runtime,
                       read_body(transfers, endless.ca_file(), silent.origin() + "/x", readers),
                       asio::detached);
        ASSERT_TRUE(readers->await_chunks(3)) << "the endless answer was not read";
        ASSERT_TRUE(silent.await_accepted(1)) << "the silent server was not reached";
    } // the runtime ends with both in flight, one parked on its head, one amid its body
    // Every task went with the runtime, and its transfer with it; under AddressSanitizer,
    // nothing reached the service after it was gone.
    EXPECT_EQ(readers->frames_gone, 2);
    EXPECT_TRUE(endless.await_cut_short(1));
}

} // namespace
} // namespace kestrix::net
