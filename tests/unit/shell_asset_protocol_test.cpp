/*
 * Tests how the shell turns a request URI into an embedded file. request_path keeps only the path
 * of URIs for the page's own host, and serve_asset decodes escapes and looks the path up. When
 * nothing matches, the lookup falls back to "/index.html". Most tests run against a FakeTable,
 * which compresses chosen files with the bundler and indexes them with a perfect hash, so a test
 * can control the stored streams. The last test uses the embedded table.
 */
#include "platform/shell/asset_protocol.hpp"
#include "tools/bundle/bundle.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace kestrix::shell {
namespace {

using assets::Entry;

// A table built at run time the way the bundler builds the real one, so that a test can hold
// files of its own choosing, or a stream that does not decode.
class FakeTable {
public:
    // `corrupt` names files whose stream is cut short.
    FakeTable(const std::map<std::string, std::string>& files,
              const std::vector<std::string>& corrupt = {}) {
        // Each file is compressed under its own path; files named in `corrupt` keep only the first
        // half of their stream, so it can no longer be decoded.
        for (const auto& [path, text] : files) {
            auto stream = bundle::compress(
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), path);
            EXPECT_TRUE(stream.has_value());
            if (std::find(corrupt.begin(), corrupt.end(), path) != corrupt.end()) {
                stream->resize(stream->size() / 2);
            }
            paths_.push_back(path);
            streams_.push_back(std::move(*stream));
        }
        // The perfect hash is built over the same paths in the same order, so the i-th entry pairs
        // paths_[i] with streams_[i].
        std::vector<std::string_view> keys(paths_.begin(), paths_.end());
        auto hash = bundle::build_perfect_hash(keys);
        EXPECT_TRUE(hash.has_value());
        hash_ = std::move(*hash);
        // Entries are built only after every push_back, from the deques' elements. spoil() relies
        // on the table seeing later writes to streams_.
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            entries_.push_back({paths_[i], streams_[i]});
        }
        table_ = {entries_, hash_.displacements, hash_.slots, {}, {}};
    }
    const assets::Table& table() const { return table_; }
    // Overwrites the stored stream of `path` in place, as if the table's bytes had changed.
    void spoil(const std::string& path) {
        // A path that is not in the table stops the calling test here instead of indexing past the
        // end.
        const auto at = std::find(paths_.begin(), paths_.end(), path);
        ASSERT_NE(at, paths_.end()) << path;
        auto& stream = streams_[static_cast<std::size_t>(at - paths_.begin())];
        // Filling every byte with 0xff leaves the stream the same length but no longer decodable,
        // as the tests of spoiled files expect.
        std::fill(stream.begin(), stream.end(), std::uint8_t{0xff});
    }

private:
    // Deques keep each element at its address as more are appended, which the entries built from
    // them need.
    std::deque<std::string> paths_;
    std::deque<bundle::Bytes> streams_;
    std::vector<Entry> entries_;
    bundle::PerfectHash hash_;
    assets::Table table_;
};

// Copies a response body into a string so it can be compared with the text of a file.
std::string text(const std::vector<unsigned char>& body) {
    return {body.begin(), body.end()};
}

// "/a b%.css" holds a space and a literal "%", which tests percent-decoding against a key that
// itself contains "%".
const std::map<std::string, std::string> kSite = {
    {"/index.html", "<p>index</p>"}, {"/fonts/cinzel-700.woff2", "wOF2 cinzel"},
    {"/about.html", "<p>about</p>"}, {"/guide/index.html", "<p>guide</p>"},
    {"/a b%.css", "body{}"},
};

// What the scheme handler does with a request URI: its path, then the lookup.
std::optional<Served> serve_uri(const assets::Table& table, std::string_view uri) {
    // A URI for another host gives no path, so nothing is served, not even the fallback page.
    const auto path = request_path(uri);
    if (!path) {
        return std::nullopt;
    }
    return serve_asset(table, *path);
}

const std::string kOrigin = "app://localhost";

// The lookup tries the exact path, then the path with ".html", then the path's "index.html",
// ignoring one trailing slash. It decodes percent escapes, "%2f" included, and ends at
// "/index.html" when no key matches. A doubled leading slash is not collapsed.
TEST(ServeAssetTest, LookupOrderAndDecoding) {
    const FakeTable site(kSite);
    struct Case {
        std::string request; // the URI's path, as the web view sends it
        std::string served;
    };
    const std::vector<Case> cases = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/fonts/cinzel-700.woff2", "/fonts/cinzel-700.woff2"},
        {"/fonts/Cinzel-700.woff2", "/index.html"}, // keys are case-sensitive
        {"/fonts/cinzel-700.woff2/", "/fonts/cinzel-700.woff2"},
        {"/about", "/about.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/fonts/", "/index.html"}, // a folder without a page of its own
        {"/fonts/cinzel%2D700.woff2", "/fonts/cinzel-700.woff2"},
        {"/fonts%2fcinzel-700.woff2", "/fonts/cinzel-700.woff2"},
        {"/a%20b%25.css", "/a b%.css"},
        {"/a b%.css", "/a b%.css"}, // a lone "%" stays as it is
        {"/a%20b%.css", "/a b%.css"},
        {"/a%20b%.c%73s", "/a b%.css"},
        {"/fonts/cinzel-700.woff2%00", "/index.html"},
        {"/fonts/cinzel-700.woff2%3Fx=1", "/index.html"}, // an escaped "?" belongs to the path
        {"/fonts/cinzel-700.woff2?x=1", "/fonts/cinzel-700.woff2"},
        {"/fonts/cinzel-700.woff2#top", "/fonts/cinzel-700.woff2"},
        {"/about?a=%zz#%", "/about.html"},
        {"//fonts/cinzel-700.woff2", "/index.html"},
        // Malformed escapes are no reason to refuse: the lookup's fallback shows the page.
        {"/%zz", "/index.html"},
        {"/%", "/index.html"},
        {"/%2", "/index.html"},
        {"/about%", "/index.html"},
        {"/fonts/%zzcinzel-700.woff2", "/index.html"},
        {"/%zz/index.html", "/index.html"},
    };
    for (const Case& c : cases) {
        // Every request is sent as a full URI, so the query and fragment are cut by request_path
        // before the lookup sees the path.
        const auto served = serve_uri(site.table(), kOrigin + c.request);
        ASSERT_TRUE(served.has_value()) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
        EXPECT_EQ(text(served->body), kSite.at(c.served)) << c.request;
    }
    // The lookup itself also takes a path that does not begin with "/".
    EXPECT_EQ(serve_asset(site.table(), "%2Ffonts%2fcinzel-700.woff2")->path,
              "/fonts/cinzel-700.woff2");
}

// Only the host "localhost" is accepted. A port or user info before it is ignored, and an empty
// path comes back as "". A host that only starts with "localhost", or follows "@", is refused.
TEST(ServeAssetTest, OnlyThePagesOwnHostIsServed) {
    const FakeTable site(kSite);
    struct Case {
        std::string uri;
        std::optional<std::string> path;
    };
    const std::vector<Case> cases = {
        {"app://localhost/about", "/about"},
        {"app://localhost", ""},
        {"app://localhost?x", ""},
        {"app://localhost:8080/about", "/about"},
        {"app://someone@localhost/about", "/about"},
        {"app://localhost/%zz?%", "/%zz"},
        {"app://example.com/about", std::nullopt},
        {"app://localhost.example.com/about", std::nullopt},
        {"app://example.com/localhost/about", std::nullopt},
        {"app://localhost@example.com/about", std::nullopt},
        {"app:///about", std::nullopt},
        {"app:localhost/about", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request_path(c.uri), c.path) << c.uri;
    }
    EXPECT_FALSE(serve_uri(site.table(), "app://example.com/index.html").has_value());
}

// Traversal segments, encoded or not, NUL bytes and very long or escape-heavy paths all end at the
// fallback page.
TEST(ServeAssetTest, NeverLeavesTheTable) {
    // The page is served for whatever does not name a key; nothing is read from disk.
    const FakeTable site(kSite);
    const std::vector<std::string> requests = {
        "/../../../../etc/passwd",
        "/%2e%2e/%2e%2e/etc/passwd",
        "/..%2F..%2Fetc%2Fpasswd",
        "/fonts/../index.html",
        "/./index.html",
        "/%",
        "/%2",
        "/%zz",
        "/%c0%af",
        "/etc/passwd%00.html",
        std::string("/x\0y", 4),
        "/" + std::string(1 << 20, 'a'),
        "/" + std::string(1 << 16, '%'),
    };
    for (const auto& request : requests) {
        // Each request is tried both as a bare path and as a full URI, so both entry points are
        // covered.
        for (const auto& served :
             {serve_asset(site.table(), request), serve_uri(site.table(), kOrigin + request)}) {
            ASSERT_TRUE(served.has_value()) << request.substr(0, 40);
            EXPECT_EQ(served->path, "/index.html") << request.substr(0, 40);
            EXPECT_EQ(text(served->body), "<p>index</p>");
        }
    }
}

// A file whose stream does not decode is treated like a missing key. If "/index.html" itself is
// broken, the fallback fails too, and only an exact or ".html" match can still be served.
TEST(ServeAssetTest, AStreamThatDoesNotDecodeCountsAsMissing) {
    const FakeTable broken(kSite, {"/about.html", "/fonts/cinzel-700.woff2"});
    EXPECT_FALSE(broken.table().get("/about.html").has_value());
    EXPECT_EQ(serve_asset(broken.table(), "/about")->path, "/index.html");
    EXPECT_EQ(serve_asset(broken.table(), "/fonts/cinzel-700.woff2")->path, "/index.html");

    const FakeTable no_page(kSite, {"/index.html"});
    EXPECT_EQ(serve_asset(no_page.table(), "/about")->path, "/about.html");
    EXPECT_FALSE(serve_asset(no_page.table(), "/").has_value());
    EXPECT_FALSE(serve_asset(no_page.table(), "/missing").has_value());
}

// The type follows only the last extension, so ".html.gz" is octet-stream. A file without an
// extension, or with an unknown one, gets the same.
TEST(ServeAssetTest, ContentTypeByFile) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/launcher-cdeb5083d8ffead0.js", "text/javascript"},
        {"/launcher-cdeb5083d8ffead0_bg.wasm", "application/wasm"},
        {"/corvane-tokens-7bd517346baac4f.css", "text/css"},
        {"/fonts/cinzel-700.woff2", "font/woff2"},
        {"/logo/corvane-flame.png", "image/png"},
        {"/backgrounds/hero-map.jpg", "image/jpeg"},
        {"/logo/mark.svg", "image/svg+xml"},
        {"/logo/corvane/flame.py", "text/plain; charset=utf-8"},
        {"/logo/corvane/core.path", "text/plain; charset=utf-8"},
        {"/blob", "application/octet-stream"},
        {"/archive.html.gz", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(content_type(path), type) << path;
    }
}

// The first lookups succeed, the streams are then spoiled in place, and the same lookups must fall
// back. That only happens if each request decodes the stored bytes again.
TEST(ServeAssetTest, EveryRequestDecodesTheStoredStreamAnew) {
    // A request answered from a decoded copy would still serve the file after its stream changed.
    FakeTable site(kSite);
    ASSERT_EQ(serve_asset(site.table(), "/about")->path, "/about.html");
    ASSERT_EQ(serve_asset(site.table(), "/fonts/cinzel-700.woff2")->path,
              "/fonts/cinzel-700.woff2");
    site.spoil("/about.html");
    site.spoil("/fonts/cinzel-700.woff2");
    EXPECT_FALSE(site.table().get("/about.html").has_value());
    EXPECT_EQ(serve_asset(site.table(), "/about")->path, "/index.html");
    EXPECT_EQ(serve_asset(site.table(), "/fonts/cinzel-700.woff2")->path, "/index.html");
}

// The single-argument serve_asset uses the embedded table. "/" and "/index.html" must give the
// same body, and an unknown path falls back to the page.
TEST(ServeAssetTest, EmbeddedPageIsServedAlikeOnEachRequest) {
    const auto first = serve_asset("/");
    const auto second = serve_asset("/index.html");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->mime, "text/html; charset=utf-8");
    EXPECT_EQ(first->body, second->body);
    EXPECT_EQ(serve_asset("/no/such/file")->path, "/index.html");
}

} // namespace
} // namespace kestrix::shell
