/*
 * Tests next_hop, which looks at a request, the number of redirects already followed and how the
 * last hop ended. From these it decides to deliver the answer, follow a redirect or fail. It also
 * tests https_target, which vets a first address. told flattens each decision to one line, so
 * expected outcomes read as strings. The cases cover how targets are resolved against the page and
 * kept only when https, where the redirect limit falls, and how the way a hop ended picks the
 * error kind.
 */
#include "native/net/next_hop.hpp"

#include <gtest/gtest.h>

namespace kestrix::net {
namespace {

const std::string PAGE = "https://a.test/dir/page?x=1";
const std::string JSON = R"({"k":1})";

Request get() {
    return Request::get(PAGE);
}
Request post() {
    return Request{"POST", PAGE, "application/json", JSON};
}

// Builds a hop end with a fixed cause text; status and location default to none.
HopEnd ended(HopEnd::Transport transport, bool head_whole, long status = 0,
             std::optional<std::string> location = std::nullopt) {
    HopEnd end;
    end.transport = transport;
    end.head_whole = head_whole;
    end.status = status;
    end.location = std::move(location);
    end.cause = "the transport's reason";
    return end;
}

// A hop whose transport succeeded and whose head arrived whole.
HopEnd head(long status, std::optional<std::string> location = std::nullopt) {
    return ended(HopEnd::Transport::Ok, true, status, std::move(location));
}

// The decision in one line: "deliver 200", "follow <method> <url> [<content type> <body>]" or
// "fail <message>".
std::string told(const HopDecision& decision) {
    if (const auto* deliver = std::get_if<Deliver>(&decision)) {
        return "deliver " + std::to_string(deliver->status);
    }
    if (const auto* follow = std::get_if<Follow>(&decision)) {
        const Request& next = follow->next;
        std::string out = "follow " + next.method + " " + next.url;
        // The content type and body are shown only when the followed request carries either, so a
        // GET line ends at its URL.
        if (!next.content_type.empty() || !next.body.empty()) {
            out += " " + next.content_type + " " + next.body;
        }
        return out;
    }
    // Anything that is neither Deliver nor Follow must be Fail, or std::get throws.
    return "fail " + std::get<Fail>(decision).error.message();
}

TEST(NextHopTest, StatusesAndMethods) {
    const std::string next = "follow GET https://a.test/next";
    const std::string kept = "follow POST https://a.test/next application/json " + JSON;
    struct Case {
        long status;
        std::string after_get;
        std::string after_post;
    };
    // 300 and 304 are delivered even with a Location; 301 to 308 lead to a follow only when a
    // Location is present.
    const Case cases[] = {
        {200, "deliver 200", "deliver 200"},
        {204, "deliver 204", "deliver 204"},
        {300, "deliver 300", "deliver 300"},
        {304, "deliver 304", "deliver 304"},
        {404, "deliver 404", "deliver 404"},
        // As browsers do: 303 always, and 301 and 302 for a POST, become a GET without a body;
        // 307 and 308 keep the method and the body.
        {301, next, next},
        {302, next, next},
        {303, next, next},
        {307, next, kept},
        {308, next, kept},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(told(next_hop(get(), 0, head(c.status, "/next"))), c.after_get) << c.status;
        EXPECT_EQ(told(next_hop(post(), 0, head(c.status, "/next"))), c.after_post) << c.status;
        if (c.status >= 301) {
            // Without a Location, a redirect's status is only an answer.
            EXPECT_EQ(told(next_hop(post(), 0, head(c.status))),
                      "deliver " + std::to_string(c.status));
        }
    }
}

TEST(NextHopTest, OnlyHttpsTargetsAreFollowed) {
    // The message names the original page, not the refused target.
    const std::string refused = "fail error following redirect for url (" + PAGE + ")";
    struct Case {
        std::string location;
        std::string decision;
    };
    const Case cases[] = {
        {"/next", "follow GET https://a.test/next"},
        {"sibling", "follow GET https://a.test/dir/sibling"},
        {"?y=2", "follow GET https://a.test/dir/page?y=2"},
        {"//b.test/x", "follow GET https://b.test/x"},
        {"https://b.test:8443/x?sig=abc", "follow GET https://b.test:8443/x?sig=abc"},
        {"http://b.test/x", refused},
        {"HTTP://b.test/x", refused},
        {"http://a.test/dir/page?x=1", refused},
        {"file:///etc/passwd", refused},
        {"ftp://b.test/x", refused},
        {"ws://b.test/x", refused},
        {"https://", refused},
    };
    for (const auto& c : cases) {
        // The request is a GET, so every status here follows as GET whether or not it keeps the
        // method.
        for (long status : {301, 302, 307}) {
            EXPECT_EQ(told(next_hop(get(), 0, head(status, c.location))), c.decision)
                << c.location << " by " << status;
        }
    }
}

TEST(NextHopTest, TheEleventhHopIsNotFollowed) {
    EXPECT_EQ(MAX_REDIRECTS, 10);
    // With nine redirects followed, one more is still allowed.
    EXPECT_EQ(told(next_hop(get(), 9, head(302, "/next"))), "follow GET https://a.test/next");
    auto eleventh = next_hop(get(), 10, head(302, "/next"));
    EXPECT_EQ(told(eleventh), "fail error following redirect for url (" + PAGE + ")");
    // The specific cause is kept apart from the message, which stays the generic redirect one.
    EXPECT_EQ(std::get<Fail>(eleventh).error.cause, "too many redirects");
    // The eleventh hop's own answer is still delivered.
    EXPECT_EQ(told(next_hop(get(), 10, head(200))), "deliver 200");
}

TEST(NextHopTest, HowAHopEndedChoosesTheErrorKind) {
    using Transport = HopEnd::Transport;
    using Kind = HttpError::Kind;
    struct Case {
        HopEnd end;
        int followed;
        Kind kind;
    };
    // Abandoned always gives a Request error. Refused gives a Builder error on the first request
    // but a Redirect error on a later hop. Failed gives a Request error until the head is whole
    // and a Body error after. A head cut short with no transport error is a Request error, even
    // when it carried a redirect.
    const Case cases[] = {
        {ended(Transport::Abandoned, false), 0, Kind::Request},
        {ended(Transport::Abandoned, true, 200), 3, Kind::Request},
        {ended(Transport::Refused, false), 0, Kind::Builder},
        {ended(Transport::Refused, false), 1, Kind::Redirect},
        {ended(Transport::Failed, false), 0, Kind::Request},
        {ended(Transport::Failed, false), 4, Kind::Request},
        {ended(Transport::Failed, true, 200), 0, Kind::Body},
        // Closed inside the head with no error of the transport's own.
        {ended(Transport::Ok, false), 0, Kind::Request},
        {ended(Transport::Ok, false, 302, "/next"), 0, Kind::Request},
    };
    for (const auto& c : cases) {
        auto decision = next_hop(post(), c.followed, c.end);
        ASSERT_TRUE(std::holds_alternative<Fail>(decision)) << told(decision);
        const HttpError& error = std::get<Fail>(decision).error;
        EXPECT_EQ(error.kind, c.kind) << error.message();
        // The error carries the URL of the request that was made, not any target.
        EXPECT_EQ(error.url, PAGE);
    }
}

TEST(NextHopTest, AFirstRequestMustBeAnAbsoluteHttpsAddress) {
    // An accepted address comes back unchanged, port and query included.
    EXPECT_EQ(https_target("https://a.test/x?q=1", nullptr), "https://a.test/x?q=1");
    EXPECT_EQ(https_target("https://127.0.0.1:8443/x", nullptr), "https://127.0.0.1:8443/x");
    for (std::string url : {"http://a.test/x", "HTTP://a.test/x", "file:///etc/passwd",
                            "ftp://a.test/x", "", "not a url", "/relative", "https://"}) {
        EXPECT_EQ(https_target(url, nullptr), std::nullopt) << url;
    }
}

} // namespace
} // namespace kestrix::net
