// Transfers in flight together, and answers that are not read without end.
#include "fixtures/fake_server.hpp"
#include "fixtures/parties.hpp"
#include "native/apps.hpp"
#include "native/net/download.hpp"
#include "native/net/manifest.hpp"
#include "native/report/notes.hpp"
#include "native/report/run.hpp"
#include "support/log_capture.hpp"
#include "support/pretended_memory.hpp"

#include "native/net/http.hpp"
#include "native/net/verify.hpp"
#include "support/signing.hpp"
#include "support/within.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <vector>

namespace kestrix::net {
namespace {

using fixtures::Reply;
using testing::PretendedMemory;
using namespace std::chrono_literals;

// The manifest query path on the release server.
constexpr const char* MANIFEST = "/api/release/manifest";
// A manifest in array form. The ninth query's true result and the 1 MiB case show that it decodes.
const std::string PUBLISHED = R"(["1.0",null,false,0,"https://x/a",1,"aa","bb"])";

// True when fetch_manifest produced a manifest, false on any failure.
asio::awaitable<bool> published(commands::Context context, std::string app) {
    auto manifest = co_await fetch_manifest(context, std::move(app));
    co_return manifest.has_value();
}

class TransfersTest : public ::testing::Test, protected fixtures::Loopback {
protected:
    // An install id and a run id are in place for every test, including the notes told below.
    TransfersTest() {
        root.put("Skarnet/client.txt", "install-1");
        app.state().manage(report::Run{"run-1"});
    }

    // Runs the query on the app's runtime, so the test thread can wait on, or just poll, the
    // future.
    std::future<bool> start_query(const commands::Context& context, std::string id) {
        return asio::co_spawn(app.runtime(), published(context, std::move(id)), asio::use_future);
    }

    // A manifest announcing `size_bytes` for the release server's /payload.
    ReleaseManifest announcing(std::int64_t size_bytes) const {
        ReleaseManifest m;
        m.version = "1.5.0";
        m.artifact_url = release.url("/payload");
        m.size_bytes = size_bytes;
        return m;
    }
};

// The bytes of [from, from + length) that this process may write, by its own memory map: for
// a private mapping, what it has committed.
std::size_t writable_bytes(const void* from, std::size_t length) {
    const auto begin = reinterpret_cast<std::uintptr_t>(from);
    const auto end = begin + length;
    std::ifstream maps("/proc/self/maps");
    std::size_t out = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::uintptr_t low = 0;
        std::uintptr_t high = 0;
        char dash = 0;
        std::string perms;
        fields >> std::hex >> low >> dash >> high >> perms;
        // perms[1] is the write flag. A region counts only if it overlaps the range at all.
        if (perms.size() > 1 && perms[1] == 'w' && high > begin && low < end) {
            out += std::min(high, end) - std::max(low, begin);
        }
    }
    return out;
}

TEST_F(TransfersTest, EightStalledQueriesHoldNothingTheNinthNeeds) {
    fixtures::SilentServer stalled; // accepts and never answers; gone first, which frees the eight
    // Default timings ({}) for the eight, so no short deadline cuts them while the ninth runs.
    commands::Context held{app, {}, ctx.parties};
    held.parties.release_server = stalled.origin();
    std::vector<std::future<bool>> queries;
    for (int i = 0; i < 8; ++i) {
        queries.push_back(start_query(held, "companion"));
    }
    // All eight connections have to be accepted before the ninth starts, so they really hold
    // whatever they use.
    EXPECT_TRUE(stalled.await_accepted(8))
        << "only " << stalled.accepted() << " of the eight queries are in flight";

    release.route(MANIFEST, Reply::with(200, PUBLISHED));
    // The ninth query goes to the working release server for another app and must finish within 30
    // s.
    auto ninth = start_query(ctx, "orlune");
    ASSERT_EQ(ninth.wait_for(30s), std::future_status::ready)
        << "the ninth query waits behind the stalled ones";
    EXPECT_TRUE(ninth.get());
    for (auto& query : queries) {
        // A zero wait that times out means the query is still pending, so the eight stayed stalled
        // throughout.
        EXPECT_EQ(query.wait_for(0s), std::future_status::timeout) << "a stalled query ended";
    }
}

TEST_F(TransfersTest, AnswersReadWholeEndAtOneMebibyte) {
    // The cap on a read answer: 1 MiB exactly.
    const std::size_t limit = 1024 * 1024;
    const std::string query = release.url(MANIFEST) +
                              "?app=companion&channel=stable&os=" + std::string(OS_TAG) +
                              "&client=install-1";
    struct Case {
        std::size_t total; // the manifest, then spaces up to this
        bool decodes;
    };
    // The answer is padded with spaces to the total. Exactly 1 MiB decodes, while one byte more or
    // 64 MiB fails.
    const Case cases[] = {{limit, true}, {limit + 1, false}, {64 * limit, false}};
    for (const auto& c : cases) {
        release.route(MANIFEST, Reply::flood(PUBLISHED, c.total));
        // run_within bounds the query, so a transfer left paused or read on shows as a failed
        // ASSERT rather than a hang.
        auto ended = testing::run_within(app.runtime(), fetch_manifest(ctx, "companion"));
        ASSERT_TRUE(ended) << "the query of an answer of " << c.total
                           << " bytes never ended: its transfer was left paused or read on";
        auto& got = *ended;
        if (c.decodes) {
            EXPECT_TRUE(got) << got.error().message();
            continue;
        }
        ASSERT_FALSE(got) << c.total;
        EXPECT_EQ(got.error().message(),
                  "the manifest would not decode: request or response body error for url (" +
                      query + ")");
    }
    // At least one long answer has to be abandoned by the client before its end.
    EXPECT_TRUE(release.await_cut_short(1)) << "the long answer was read to its end";

    // The same cap applies to the sharing answer of a note: a 64 MiB answer fails to decode and no
    // upload follows.
    companion.route("/api/telemetry/install", Reply::flood(R"({"sharing":true})", 64 * limit));
    companion.route("/api/telemetry/launcher", Reply::with(204));
    testing::LogCapture capture;
    ASSERT_TRUE(testing::run_within(
        app.runtime(),
        report::tell_note(ctx, report::NoteEvent{report::NoteEvent::UpdateInstalled{"1", "2"}},
                          apps::CATALOG[0])))
        << "the note whose sharing answer has no end never ended";
    auto lines = capture.with_message("the launcher's note was not told");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].field("error"),
              "the install's sharing answer would not decode: request or response body error "
              "for url (" +
                  companion.url("/api/telemetry/install") + "?client=install-1)");
    EXPECT_TRUE(companion.requests_to("/api/telemetry/launcher").empty());
}

TEST_F(TransfersTest, ALargeBodyComesWholeThroughThePause) {
    // What a transfer holds for a task that does not read before it pauses.
    const std::size_t look_ahead = 1'048'576;
    // 6 MiB plus 12345 bytes, served in 4096-byte pieces.
    std::string body(6 * look_ahead + 12345, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 131 + 7) % 251); // a piece out of place shows
    }
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t sent = 0;
    };
    auto progress = std::make_shared<Progress>();
    Reply paced = Reply::chunked(body, 4096);
    // Before each piece, the server records how much it has sent and sleeps 100 µs, so it runs
    // slower than the reader and the test can wait on its progress.
    paced.before_piece = [progress](std::size_t sent) {
        {
            std::lock_guard lock(progress->mutex);
            progress->sent = sent;
        }
        progress->changed.notify_all();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    release.route("/payload", paced);
    auto published = key.manifest("1.5.0", release.url("/payload"), testing::bytes_of(body));
    auto manifest = decode_manifest(published.dump());
    ASSERT_TRUE(manifest);

    // The task stops reading three times until the server has sent well past what it holds
    // for it. Whether libcurl has read far enough by then to pause is up to the sockets'
    // buffers and the threads, so the test holds the bytes, not the pause.
    std::size_t next_hold = look_ahead / 2;
    // Holds happen when the received count first reaches 0.5 MiB, then 2 MiB, then 3.5 MiB. After
    // the third, next_hold is 5 MiB, past 4 MiB, so no more follow.
    int holds_in_vain = 0;
    auto hold = [&](std::uint64_t got) {
        if (got < next_hold || next_hold > 4 * look_ahead) {
            return;
        }
        next_hold += 3 * look_ahead / 2;
        std::unique_lock lock(progress->mutex);
        // Each hold waits until the server has sent 1 MiB plus 32 KiB beyond what was received. A
        // 30 s timeout counts as a hold in vain.
        if (!progress->changed.wait_for(
                lock, 30s, [&] { return progress->sent >= got + look_ahead + 32 * 1024; })) {
            ++holds_in_vain;
        }
    };
    auto ended = testing::run_within(app.runtime(), download_payload(ctx, *manifest, hold));
    ASSERT_TRUE(ended) << "the download never ended";
    auto& got = *ended;
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(holds_in_vain, 0) << "the server was held before it had sent past the look-ahead";

    ASSERT_EQ(got->size(), body.size());
    const auto* data = reinterpret_cast<const char*>(got->data());
    // The first differing byte is reported by its offset, so a misplaced piece points to where it
    // landed.
    const auto mismatch = std::mismatch(data, data + got->size(), body.begin());
    EXPECT_EQ(mismatch.first, data + got->size())
        << "the payload differs from what was sent from byte " << mismatch.first - data;
    // The hashes streamed as the bytes arrived are those of the bytes sent.
    ASSERT_TRUE(got->digests());
    // The streamed digest has to cover the full length and match a SHA-256 computed over the sent
    // body.
    EXPECT_EQ(got->digests()->length, body.size());
    ASSERT_TRUE(got->digests()->sha256);
    EXPECT_EQ(testing::to_hex(*got->digests()->sha256),
              testing::sha256_hex(testing::bytes_of(body)));
    auto release_key = decode_release_key(key.public_hex());
    ASSERT_TRUE(release_key);
    // Verification of the payload against the signed manifest has to accept the streamed result.
    auto streamed = verify_payload(*release_key, *manifest, *got);
    EXPECT_TRUE(streamed) << "the streamed challenge does not verify: "
                          << streamed.error().message();
}

// What the reading tasks below have done, for the test to wait on.
struct Readers {
    std::mutex mutex;
    std::condition_variable changed;
    int chunks = 0;
    int frames_gone = 0;

    // Increments whichever counter is passed and wakes the waiters.
    void count(int& what) {
        std::lock_guard lock(mutex);
        ++what;
        changed.notify_all();
    }
    // True once chunks reaches count, false after 30 s.
    bool await_chunks(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return chunks >= count; });
    }
};

// Reads an answer's body until it ends, counting its pieces; the frame tells when it goes.
asio::awaitable<void> read_body(Transfers& transfers, std::string ca_file, std::string url,
                                std::shared_ptr<Readers> readers) {
    // The frame's destructor counts when the coroutine's frame is destroyed, whether it returned
    // or went with its runtime.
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
        // A failed or empty chunk ends the read.
        if (!chunk || chunk->empty()) {
            co_return;
        }
        readers->count(readers->chunks);
    }
}

// Two tasks are still reading when the two-thread pool is destroyed. Both frames have to be
// destroyed and the endless answer cut short.
TEST(TransfersEndTest, ARuntimeEndsWithTransfersInFlight) {
    fixtures::FakeServer endless;
    // A body of SIZE_MAX bytes, which no reader reaches the end of.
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
        // Three chunks show the endless body is being read. The silent server's accepted
        // connection shows the other task is waiting for its head.
        ASSERT_TRUE(readers->await_chunks(3)) << "the endless answer was not read";
        ASSERT_TRUE(silent.await_accepted(1)) << "the silent server was not reached";
    } // the runtime ends with both in flight, one parked on its head, one amid its body
    // Every task went with the runtime, and its transfer with it; under AddressSanitizer,
    // nothing reached the service after it was gone.
    EXPECT_EQ(readers->frames_gone, 2);
    EXPECT_TRUE(endless.await_cut_short(1));
}

TEST_F(TransfersTest, APayloadShortOfALargeAnnouncementCommitsOnlyWhatCame) {
    const std::size_t memory = static_cast<std::size_t>(::sysconf(_SC_PHYS_PAGES)) *
                               static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // std::size_t{4} << 30 is 4 GiB. On a machine with 4 GiB of memory, half that, 2 GiB, is
    // announced.
    const std::size_t announced = std::min(std::size_t{4} << 30, memory / 2);
    // 32 << 20 is 32 MiB.
    const std::size_t step = 32 << 20; // how far ahead of the bytes pages are taken at most
    const std::string body(3 << 20, 'x');
    release.route("/payload", Reply::chunked(body, 100000));
    // No progress callback is given. Only the announced size is large, while the body is 3 MiB.
    auto got = app.run(download_payload(ctx, announcing(static_cast<std::int64_t>(announced)), {}));
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), body.size());
    const std::size_t committed = writable_bytes(got->data(), announced);
    EXPECT_GE(committed, body.size());
    // For 4 GiB announced, at most 3 MiB plus 32 MiB plus one page may be writable in the buffer's
    // range.
    EXPECT_LE(committed, body.size() + step + static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)))
        << "of " << announced << " bytes announced";
}

TEST_F(TransfersTest, AnEndlessPayloadEndsAtTheMachinesMemory) {
    const std::size_t memory = 64 << 20;
    // The download sees a machine of 64 MiB, and it announces 1 TiB for an endless body.
    const PretendedMemory pretended(memory);
    release.route("/payload", Reply::flood("", SIZE_MAX));
    std::uint64_t held = 0;
    auto got = app.run(download_payload(ctx, announcing(std::int64_t{1} << 40),
                                        [&](std::uint64_t got) { held = got; }));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "the release server is unreachable: request or response body error for url (" +
                  release.url("/payload") + ")");
    EXPECT_LE(held, memory);
    // The refusal has to come within the last MiB below 64 MiB, neither past it nor early.
    EXPECT_GT(held, memory - (1 << 20)) << "the payload was refused before it filled the memory";
    // The endless answer has to be abandoned by the client, not read on.
    EXPECT_TRUE(release.await_cut_short(1)) << "the endless answer was read on";
}

} // namespace
} // namespace kestrix::net
