/*
 * Checks the embedded asset table as a whole. Every entry must be found by its own key and decode.
 * The index page's integrity attributes, import map and start-up script must agree with the files
 * the protocol serves, and the stored script hash must match that script. It also round-trips the
 * decoder on empty, incompressible and repetitive input, and rejects truncated or padded streams.
 */
#include "platform/shell/asset_protocol.hpp"
#include "platform/shell/asset_table.hpp"
#include "tools/bundle/bundle.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <regex>
#include <set>

namespace kestrix::assets {
namespace {

// Returns an empty string when the page is missing, after recording a failure, so the callers'
// regex searches still have text to work on.
std::string index_page() {
    const auto page = embedded().get("/index.html");
    EXPECT_TRUE(page.has_value());
    return page ? std::string(page->begin(), page->end()) : std::string();
}

// Views the characters of a string as bytes for the compressor, without copying them.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The seen set catches a key listed twice. find must return the listed entry itself, not an equal
// copy.
TEST(EmbeddedTableTest, EveryEntryIsFoundByItsKeyAndDecodes) {
    std::set<std::string_view> seen;
    for (const Entry& entry : embedded().list()) {
        EXPECT_TRUE(seen.insert(entry.path).second) << entry.path;
        EXPECT_EQ(entry.path.front(), '/');
        EXPECT_EQ(embedded().find(entry.path), &entry) << entry.path;
        EXPECT_TRUE(embedded().get(entry.path).has_value()) << entry.path;
    }
    EXPECT_TRUE(seen.contains("/index.html"));
    // Lookups are exact: no case folding, no trimming and no added slash, so near-misses of
    // "/index.html" give nothing.
    for (std::string_view missing :
         {"", "/", "index.html", "/INDEX.HTML", "/index.htm", "/index.html ", "/index.html\n"}) {
        EXPECT_EQ(embedded().find(missing), nullptr) << missing;
        EXPECT_FALSE(embedded().get(missing).has_value()) << missing;
    }
}

// The web view refuses a file whose digest differs from the page's value, so every value the
// page carries must be the digest of exactly what the protocol serves for that path.
TEST(EmbeddedTableTest, EveryIntegrityValueMatchesTheServedFile) {
    const std::string page = index_page();
    // Captures rel, href and integrity from each link tag, with the integrity value anywhere after
    // href in the same tag.
    const std::regex link(R"re(<link rel="([a-z]+)" href="([^"]+)"[^>]* integrity="([^"]+)")re");
    std::map<std::string, std::string> by_rel;
    std::map<std::string, std::string> integrity_of;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), link);
         it != std::sregex_iterator(); ++it) {
        const std::string path = (*it)[2];
        by_rel[(*it)[1]] = path;
        integrity_of[path] = (*it)[3];
        const auto served = shell::serve_asset(path);
        ASSERT_TRUE(served.has_value()) << path;
        EXPECT_EQ(served->path, path) << "the page names a file the table does not hold";
        // The page's value must equal the SHA-384 integrity string of the served body, that is, of
        // the decoded bytes.
        EXPECT_EQ(bundle::sri_sha384(served->body), (*it)[3]) << path;
    }
    // Exactly three distinct rel values are expected: stylesheet, modulepreload and preload.
    ASSERT_EQ(by_rel.size(), 3u);
    EXPECT_TRUE(
        std::regex_match(by_rel["stylesheet"], std::regex("/corvane-tokens-[0-9a-f]{1,16}\\.css")));
    std::smatch stamp;
    ASSERT_TRUE(std::regex_match(by_rel["modulepreload"], stamp,
                                 std::regex("/launcher-([0-9a-f]{1,16})\\.js")));
    // The wasm file shares the loader's stamp, so both names change together.
    EXPECT_EQ(by_rel["preload"], "/launcher-" + stamp[1].str() + "_bg.wasm");
    EXPECT_EQ(shell::serve_asset(by_rel["preload"])->mime, "application/wasm");

    // The import map is what makes the web view check the loader; it must agree with the link.
    const std::regex importmap(R"re(<script type="importmap">([^<]*)</script>)re");
    std::smatch map;
    ASSERT_TRUE(std::regex_search(page, map, importmap));
    // The import map must come before the modulepreload link in the page.
    EXPECT_LT(map.position(0), page.find("rel=\"modulepreload\""));
    const auto parsed = nlohmann::json::parse(map[1].str());
    EXPECT_EQ(parsed, nlohmann::json(
                          {{"integrity",
                            {{by_rel["modulepreload"], integrity_of[by_rel["modulepreload"]]}}}}));

    // The start-up script loads the same two files.
    const auto script = bundle::module_script_text(page);
    ASSERT_TRUE(script.has_value());
    EXPECT_NE(script->find("from '" + by_rel["modulepreload"] + "'"), std::string::npos);
    EXPECT_NE(script->find("module_or_path: '" + by_rel["preload"] + "'"), std::string::npos);
}

TEST(EmbeddedTableTest, GlobalScriptHashStandsForTheStartUpScript) {
    const auto script = bundle::module_script_text(index_page());
    ASSERT_TRUE(script.has_value());
    const auto hashes = embedded().script_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    // 53 characters match a quoted CSP hash source: two quotes, "sha256-" and 44 base64 characters
    // of a 32-byte digest.
    EXPECT_EQ(hashes[0].size(), 53u);
    EXPECT_EQ(hashes[0], bundle::csp_sha256(*script));
    // A path with no entry of its own gets the same global hash list.
    EXPECT_EQ(embedded().script_hashes("/other.html"), hashes);
}

TEST(DecodeTest, BothKindsOfMetaBlockRoundTrip) {
    // A fixed seed keeps the noise, and so the test, the same on every run.
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(300'000);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(random());
    }
    const std::string repetitive(500'000, 'k');
    const std::vector<std::vector<std::uint8_t>> files = {
        {},
        noise, // does not shrink: held in uncompressed meta-blocks
        {repetitive.begin(), repetitive.end()},
    };
    for (const auto& file : files) {
        const auto stream = bundle::compress(file, "/file.bin");
        ASSERT_TRUE(stream.has_value());
        const auto back = decode(*stream);
        ASSERT_TRUE(back.has_value()) << file.size();
        EXPECT_EQ(*back, file);
    }
}

TEST(DecodeTest, DamagedStreamsGiveNothing) {
    const std::string text = "a page of text that compresses, a page of text that compresses";
    const auto stream = bundle::compress(bytes_of(text), "/page.html");
    ASSERT_TRUE(stream.has_value());
    std::vector<std::vector<std::uint8_t>> damaged;
    // Every proper prefix of the stream, from empty to one byte short, must fail to decode.
    for (std::size_t keep = 0; keep < stream->size(); ++keep) {
        damaged.emplace_back(stream->begin(), stream->begin() + static_cast<long>(keep));
    }
    // A single extra zero byte after a complete stream must also be refused.
    auto trailing = *stream;
    trailing.push_back(0);
    damaged.push_back(trailing);
    damaged.push_back({0xff, 0xff, 0xff, 0xff});
    for (const auto& bytes : damaged) {
        EXPECT_FALSE(decode(bytes).has_value()) << bytes.size();
    }
}

} // namespace
} // namespace kestrix::assets
