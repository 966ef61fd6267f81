/*
 * Tests fetching a release manifest against a fake release server. Each test routes a reply at the
 * manifest path, runs fetch_manifest through the fixture's app, and then checks either the
 * returned Release or the requests the server recorded. They cover the query the fetch builds,
 * with and without a client id, how statuses and bodies become ReleaseError messages, the address
 * a decoding error names after a redirect, an unreachable server, and the decoding of a served
 * manifest.
 */
#include "fixtures/fake_server.hpp"
#include "fixtures/parties.hpp"
#include "native/net/manifest.hpp"

#include <gtest/gtest.h>

namespace kestrix::net {
namespace {

using fixtures::FakeServer;
using fixtures::Reply;

constexpr const char* PATH = "/api/release/manifest";

class FetchManifestTest : public ::testing::Test, protected fixtures::Loopback {
protected:
    // The default id "companion" is the app= value that the later query checks expect; the fetch
    // coroutine runs to its end on the fixture's app.
    Release<ReleaseManifest> fetch(std::string id = "companion") {
        return app.run(fetch_manifest(ctx, std::move(id)));
    }
};

TEST_F(FetchManifestTest, QueriesInKeyOrderWithTheClientId) {
    // The stored id ends in a newline, but the query expected below carries "c0ffee-42" without
    // it.
    root.put("Skarnet/client.txt", "c0ffee-42\n");
    // Any body that decodes will do: this test checks only that the fetch succeeds and what was
    // asked.
    release.route(PATH, Reply::with(200, R"(["1.0",null,false,0,"https://x/a",1,"aa","bb"])"));
    ASSERT_TRUE(fetch("orlune"));
    auto seen = release.requests_to(PATH);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    // The query's keys come in the order app, channel, os, client, and the channel is "stable"
    // although fetch was given only an id.
    EXPECT_EQ(seen[0].target, std::string(PATH) + "?app=orlune&channel=stable&os=" +
                                  std::string(OS_TAG) + "&client=c0ffee-42");
    EXPECT_TRUE(seen[0].body.empty());
}

TEST_F(FetchManifestTest, WithoutAClientIdTheQueryEndsAfterTheOs) {
    root.put("Skarnet", ""); // a file where the folder should be: no id can be kept
    release.route(PATH, Reply::with(404));
    // The query for SELF_APP_ID carries app=launcher, and a 404 comes back as NothingPublished
    // rather than as a bare status.
    EXPECT_TRUE(fetch(std::string(SELF_APP_ID)).error().is<ReleaseError::NothingPublished>());
    auto seen = release.requests_to(PATH);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target,
              std::string(PATH) + "?app=launcher&channel=stable&os=" + std::string(OS_TAG));
}

TEST_F(FetchManifestTest, StatusesAndBodiesGiveTheirErrors) {
    // The prefix stops at "&client=" because the client id that follows is not fixed by this test.
    const std::string query =
        release.url(PATH) + "?app=companion&channel=stable&os=" + std::string(OS_TAG) + "&client=";
    struct Case {
        Reply reply;
        std::string message; // of the ReleaseError; the query's client id is cut off
        bool names_url;      // the message ends with " for url (<the query>)"
    };
    // Non-200 statuses, 204 and 304 included, give the bare status text with no address. A 200
    // whose body will not decode, or whose body is cut short, names the query's address.
    const Case cases[] = {
        {Reply::with(404), "nothing is published for this app and channel yet", false},
        {Reply::with(204), "the release server answered 204", false},
        {Reply::with(500, "oops"), "the release server answered 500", false},
        {Reply::with(304), "the release server answered 304", false},
        {Reply::with(200, ""), "the manifest would not decode: error decoding response body", true},
        {Reply::with(200, R"({"version":"1"})"),
         "the manifest would not decode: error decoding response body", true},
        {Reply::truncated(R"({"version":)", 500),
         "the manifest would not decode: request or response body error", true},
    };
    for (const auto& c : cases) {
        // Routing the same path again replaces the previous case's reply, so each fetch sees only
        // its own case.
        release.route(PATH, c.reply);
        auto got = fetch();
        ASSERT_FALSE(got);
        std::string message = got.error().message();
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        if (c.names_url) {
            // The prefix and the ")" suffix together bound the unknown client id that sits between
            // them.
            EXPECT_TRUE(message.starts_with(c.message + " for url (" + query)) << message;
            EXPECT_TRUE(message.ends_with(")")) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST_F(FetchManifestTest, ADecodingErrorNamesTheLastAddressOfARedirect) {
    // The redirect is relative. Its target's body "[]" fails to decode, and the message names
    // "/moved", not the manifest path.
    release.route(PATH, Reply::redirect("/moved"));
    release.route("/moved", Reply::with(200, "[]"));
    auto got = fetch();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "the manifest would not decode: error decoding response body for url (" +
                  release.url("/moved") + ")");
}

TEST_F(FetchManifestTest, AnUnreachableServerCarriesTheClientsText) {
    std::string origin;
    {
        // The server is destroyed at the end of this scope, so its origin no longer accepts
        // connections.
        FakeServer gone;
        origin = gone.origin();
    }
    ctx.parties.release_server = origin;
    auto got = fetch();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<ReleaseError::Unreachable>());
    // The unreachable error keeps the HTTP client's own "error sending request" text after its
    // prefix.
    EXPECT_TRUE(got.error().message().starts_with(
        "the release server is unreachable: error sending request for url (" + origin + PATH +
        "?app=companion&channel=stable&os="))
        << got.error().message();
}

TEST_F(FetchManifestTest, DecodesAServedManifest) {
    std::string payload = "payload";
    // The version is given with spaces around it and is expected back trimmed. The 7 checked below
    // is the length of "payload", and the hash is taken over those same bytes.
    auto body = key.manifest(" 1.4.2 ", "https://cdn.example/a.exe", testing::bytes_of(payload));
    // The body arrives in pieces of 5 bytes, so decoding must work on the joined chunks.
    release.route(PATH, Reply::chunked(body.dump(), 5));
    auto got = fetch();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->version, "1.4.2");
    EXPECT_EQ(got->size_bytes, 7);
    EXPECT_EQ(got->sha256, testing::sha256_hex(testing::bytes_of(payload)));
}

} // namespace
} // namespace kestrix::net
