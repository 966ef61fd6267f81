/*
 * Tests the log module's filter parsing, line format, colour choice and queued writer. Filter
 * cases give parse_filter a spec, then check enabled for each level and target and check which
 * pieces were skipped. The writer tests install a subscriber with set_subscriber, log through
 * info, wait with drain, and then clear the subscriber before reading what reached their sink.
 * Clearing comes before the pipe is closed or the captured locals go out of scope.
 */
#include "base/log.hpp"
#include "platform/os/fd.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace kestrix::log {
namespace {

// Targets spanning the kestrix tree, including a child of install, a name that only shares
// install's text prefix (kestrix::installer), and one outside the tree.
const std::vector<std::string_view> TARGETS = {"kestrix",
                                               "kestrix::commands",
                                               "kestrix::install",
                                               "kestrix::apps",
                                               "kestrix::report",
                                               "kestrix::selfupdate",
                                               "kestrix::install::x",
                                               "kestrix::installer",
                                               "other"};
// All five levels; each default case is checked against every one of them for every target.
const std::vector<Level> LEVELS = {Level::Trace, Level::Debug, Level::Info, Level::Warn,
                                   Level::Error};

TEST(FilterTest, DefaultIsInfoForEveryTarget) {
    // Unset, empty, and holding nothing valid.
    struct Case {
        std::optional<std::string_view> spec;
        // How many pieces parse_filter reports it ignored.
        std::size_t skipped;
    };
    // In "kestrix=loud,=warn,a b,verbose=" none of the four pieces has both a valid target and a
    // valid level, so all four are skipped and the default holds. "kestrix[span]=warn" counts as
    // one skipped piece.
    const std::vector<Case> cases = {
        {std::nullopt, 0},         {"", 0}, {" , ,", 0}, {"kestrix=loud,=warn,a b,verbose=", 4},
        {"kestrix[span]=warn", 1},
    };
    for (const auto& c : cases) {
        auto parsed = parse_filter(c.spec);
        EXPECT_EQ(parsed.skipped.size(), c.skipped) << c.spec.value_or("<unset>");
        for (auto target : TARGETS) {
            for (auto level : LEVELS) {
                // The default lets Info, Warn and Error through and holds back Trace and Debug,
                // for every target.
                EXPECT_EQ(parsed.filter.enabled(level, target), level >= Level::Info)
                    << c.spec.value_or("<unset>") << " " << target;
            }
        }
    }
}

TEST(FilterTest, ValidDirectivesAloneDecide) {
    struct Case {
        std::string_view spec;
        Level level;
        std::string_view target;
        bool written;
    };
    // Worked example: with "kestrix::install=warn", kestrix::install::x lies in the tree and gets
    // Warn. kestrix::installer only shares a string prefix and, with no other directive given,
    // gets nothing at any level.
    const std::vector<Case> cases = {
        // One directive for the install target: its tree at WARN, nothing else at all.
        {"kestrix::install=warn", Level::Warn, "kestrix::install", true},
        {"kestrix::install=warn", Level::Error, "kestrix::install", true},
        {"kestrix::install=warn", Level::Warn, "kestrix::install::x", true},
        {"kestrix::install=warn", Level::Info, "kestrix::install", false},
        {"kestrix::install=warn", Level::Info, "kestrix", false},
        {"kestrix::install=warn", Level::Error, "kestrix::commands", false},
        {"kestrix::install=warn", Level::Error, "kestrix::installer", false},
        // A level alone covers every target; a target directive beats it either way.
        {"debug", Level::Debug, "other", true},
        {"debug", Level::Trace, "other", false},
        {"WARN,kestrix::install=debug", Level::Debug, "kestrix::install", true},
        {"WARN,kestrix::install=debug", Level::Info, "kestrix::apps", false},
        {"kestrix::install=debug,warn", Level::Warn, "kestrix::apps", true},
        {"error,kestrix::install=off", Level::Error, "kestrix::install", false},
        // The longest matching target wins, the later one among equals.
        {"kestrix=trace,kestrix::apps=off", Level::Trace, "kestrix::report", true},
        {"kestrix=trace,kestrix::apps=off", Level::Error, "kestrix::apps", false},
        {"kestrix::apps=off,kestrix=trace", Level::Error, "kestrix::apps", false},
        {"kestrix=error,kestrix=debug", Level::Debug, "kestrix", true},
        // A bare target means every level of its tree.
        {"kestrix", Level::Trace, "kestrix::selfupdate", true},
        {"kestrix", Level::Error, "other", false},
        // Invalid pieces are skipped; the valid ones still apply.
        {"kestrix=loud, kestrix::apps=info", Level::Info, "kestrix::apps", true},
        {"kestrix=loud, kestrix::apps=info", Level::Info, "kestrix", false},
        {"kestrix=loud,error", Level::Warn, "kestrix", false},
        {"off", Level::Error, "kestrix", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_filter(c.spec);
        EXPECT_EQ(parsed.filter.enabled(c.level, c.target), c.written)
            << c.spec << " / " << c.target << " / " << static_cast<int>(c.level);
    }
    // Skipped pieces come back in order and trimmed of outer spaces, so " kestrix = warn " is
    // listed as "kestrix = warn". Its inner spaces are what make it invalid. "error" is valid and
    // so is not listed.
    EXPECT_EQ(parse_filter("kestrix=loud,error,=x, kestrix = warn ,a=b=warn").skipped,
              (std::vector<std::string>{"kestrix=loud", "=x", "kestrix = warn", "a=b=warn"}));
}

TEST(FormatTest, LineCarriesLevelTargetMessageAndFields) {
    // The fields are a plain value, one with spaces, one holding a newline and a quote, and an
    // empty one. Together they pin down when values are quoted and escaped.
    const Field fields[] = {{"pointer", "current.txt"},
                            {"error", "No such file or directory"},
                            {"held", "a\nb\"c"},
                            {"empty", ""}};
    const Record record{Level::Warn, "kestrix::install", "nothing written yet; treating as absent",
                        fields};
    const std::string plain = format_line(record, false);
    // The pattern wants a UTC timestamp with microseconds and two spaces, then the level padded to
    // five characters and the target with a colon. Then key=value pairs follow; values with
    // spaces, escapes or nothing are quoted, and a newline or quote inside becomes a backslash
    // escape.
    EXPECT_TRUE(std::regex_match(
        plain, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN kestrix::install: )"
                          R"(nothing written yet; treating as absent pointer=current\.txt )"
                          R"(error="No such file or directory" held="a\\nb\\"c" empty=""\n)")))
        << plain;
    // Without colour, no escape byte appears anywhere in the line.
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);

    const std::string coloured = format_line(record, true);
    // With colour, the padded level is wrapped in the ANSI yellow code and each field key in
    // italics, each followed by a reset.
    EXPECT_NE(coloured.find("\x1b[33m WARN\x1b[0m"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\x1b[3mpointer\x1b[0m=current.txt"), std::string::npos);
}

TEST(ColourTest, OnlyANonEmptyNoColorTurnsItOff) {
    // Unset and empty both keep colour; any non-empty value, even "0", turns it off.
    EXPECT_TRUE(colour_wanted(std::nullopt));
    EXPECT_TRUE(colour_wanted(""));
    EXPECT_FALSE(colour_wanted("1"));
    EXPECT_FALSE(colour_wanted("0"));
}

// A reader that takes a few bytes at a time from a pipe a page long: the writer's thread waits
// on it over and over, and still every line arrives, once, in the order logged.
TEST(QueuedWriterTest, ASlowReaderGetsEveryLineInOrder) {
    // The reader thread reads ends[0]; the log's sink writes ends[1].
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    std::string received;
    // Reading 64 bytes and then sleeping 200 µs keeps the page-sized pipe full, so the writer
    // thread blocks in write_all again and again.
    std::thread reader([&] {
        char chunk[64];
        ssize_t n;
        while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0) {
            received.append(chunk, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const int fd = ends[1];
    // The default Filter lets these Info lines through, and with colour off each line ends in "
    // INFO kestrix: numbered n=<i>".
    set_subscriber(queued_writer(Filter{}, false, [fd](std::string_view line) {
        (void)os::write_all(
            fd, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    }));
    constexpr int LINES = 2000;
    for (int i = 0; i < LINES; ++i) {
        info("kestrix", "numbered", {{"n", std::to_string(i)}});
    }
    // drain waits up to two minutes for the queue to empty and reports whether it did. Its result
    // is asserted only after cleanup, so a failure still closes the pipe and joins the reader.
    const bool written = drain(std::chrono::minutes(2));
    // The subscriber is cleared before ends[1] is closed, so no line is written to a closed
    // descriptor. Closing the write end then gives the reader end of file, which ends its loop.
    set_subscriber({});
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    ASSERT_TRUE(written) << "the writer did not write its lines within two minutes";

    std::istringstream lines(received);
    std::string line;
    int next = 0;
    // Lines are matched by suffix because each begins with a timestamp. A missing, doubled or
    // out-of-order line breaks the count at the first mismatch.
    while (std::getline(lines, line)) {
        ASSERT_TRUE(line.ends_with(" INFO kestrix: numbered n=" + std::to_string(next)))
            << "line " << next << ": " << line;
        ++next;
    }
    EXPECT_EQ(next, LINES);
}

// The writer's `out` held up (a full pipe): callers go on, what finds the queue full is dropped
// and counted, and once `out` takes lines again the count follows the lines that were kept.
TEST(QueuedWriterTest, AFullQueueDropsLinesAndCountsThemOnce) {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::vector<std::string> written;
    // out blocks inside each call until released is set, so the writer thread stays stuck on the
    // first line while the caller keeps logging. The trailing 4 is the queue capacity this test
    // fills.
    set_subscriber(queued_writer(
        Filter{}, false,
        [&](std::string_view line) {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            written.emplace_back(line);
        },
        4));

    // The first line is held in `out`; then four lines fill the queue, three more find it full.
    std::atomic<bool> logged{false};
    std::thread caller([&] {
        info("kestrix", "first");
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return entered; });
        }
        for (int i = 1; i <= 7; ++i) {
            info("kestrix", "next", {{"n", std::to_string(i)}});
        }
        logged = true;
    });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::minutes(1), [&] { return entered; }))
            << "the writer never took the first line";
    }
    // Polls for up to a minute (600 × 100 ms) for the caller to finish, since logging into a full
    // queue must not block it.
    for (int i = 0; i < 600 && !logged; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(logged) << "callers were held by a writer that could not write";
    // While the writer is still held, a short drain must report that the queue is not empty.
    EXPECT_FALSE(drain(std::chrono::milliseconds(50))) << "nothing was written, yet all was";
    {
        std::lock_guard lock(mutex);
        // Released stays true, so out returns at once for every later line and the writer can work
        // through the queue.
        released = true;
        changed.notify_all();
    }
    caller.join();
    ASSERT_TRUE(drain(std::chrono::minutes(1))) << "the writer did not catch up";
    // Logging one more line shows that the drop report is written once, after the kept lines.
    // Worked count: first, four kept, one warning and "after" make the seven lines below.
    info("kestrix", "after");
    ASSERT_TRUE(drain(std::chrono::minutes(1))) << "the writer did not write the last line";
    set_subscriber({});

    std::lock_guard lock(mutex);
    ASSERT_EQ(written.size(), 7u);
    const std::vector<std::string> tails = {
        " INFO kestrix: first\n",
        " INFO kestrix: next n=1\n",
        " INFO kestrix: next n=2\n",
        " INFO kestrix: next n=3\n",
        " INFO kestrix: next n=4\n",
        "  WARN kestrix: the log could not keep up, so some lines were dropped dropped=3\n",
        " INFO kestrix: after\n",
    };
    for (std::size_t i = 0; i < tails.size(); ++i) {
        EXPECT_TRUE(written[i].ends_with(tails[i])) << i << ": " << written[i];
    }
}

} // namespace
} // namespace kestrix::log
