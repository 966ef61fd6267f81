#include "fixtures/fake_server.hpp"
#include "native/net/http.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrix::net {
namespace {

using fixtures::FakeServer;
using fixtures::Reply;

struct Collected {
    std::uint16_t status = 0;
    std::vector<std::string> chunks;
    std::string body() const {
        std::string out;
        for (const auto& c : chunks) {
            out += c;
        }
        return out;
    }
};

asio::awaitable<Expected<Collected, HttpError>> collect(std::shared_ptr<HttpClient> client,
                                                        std::string url) {
    Collected got;
    auto response = co_await client->send(Request::get(std::move(url)));
    if (!response) {
        co_return unexpected(response.error());
    }
    got.status = response->status;
    for (;;) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) {
            co_return unexpected(chunk.error());
        }
        if (chunk->empty()) {
            co_return got;
        }
        got.chunks.emplace_back(reinterpret_cast<const char*>(chunk->data()), chunk->size());
    }
}

// Reads `chunks` pieces of the body and drops the answer.
asio::awaitable<Expected<int, HttpError>> read_some(HttpClient& client, std::string url,
                                                    int chunks) {
    auto response = co_await client.send(Request::get(std::move(url)));
    if (!response) {
        co_return unexpected(response.error());
    }
    int read = 0;
    while (read < chunks) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) {
            co_return unexpected(chunk.error());
        }
        if (chunk->empty()) {
            break;
        }
        ++read;
    }
    co_return read;
}

class HttpClientTest : public ::testing::Test {
protected:
    FakeServer server;
    testing::FakeApp app; // its pools end before the server does
    Transfers& transfers = Transfers::of(app.runtime());

    Expected<Collected, HttpError> get(const std::string& ca_file, const std::string& url) {
        return app.run(collect(std::make_shared<HttpClient>(transfers, ca_file), url));
    }
};

TEST_F(HttpClientTest, DeliversStatusAndBodyInOrder) {
    std::string big(300 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    server.route("/whole", Reply::with(200, "hello"));
    server.route("/teapot", Reply::with(418, "short and stout"));
    server.route("/chunked", Reply::chunked(big, 7000));
    server.route("/empty", Reply::with(204));

    auto whole = get(server.ca_file(), server.url("/whole"));
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body(), "hello");

    auto teapot = get(server.ca_file(), server.url("/teapot"));
    ASSERT_TRUE(teapot);
    EXPECT_EQ(teapot->status, 418);

    auto chunked = get(server.ca_file(), server.url("/chunked"));
    ASSERT_TRUE(chunked) << chunked.error().message();
    EXPECT_EQ(chunked->body(), big);
    EXPECT_GT(chunked->chunks.size(), 1u);

    auto empty = get(server.ca_file(), server.url("/empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 204);
    EXPECT_TRUE(empty->chunks.empty());
}

TEST_F(HttpClientTest, SendsOnlyDefaultHeadersAndPostsItsBody) {
    server.route("/in", Reply::with(204));
    HttpClient client(transfers, server.ca_file());
    auto got = app.run(client.fetch(Request::get(server.url("/in?a=1&b=x-y"))));
    ASSERT_TRUE(got);
    auto posted = app.run(
        client.fetch(Request{"POST", server.url("/in"), "application/json", R"({"k":1})"}, 0));
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 204);

    auto seen = server.requests_to("/in");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/in?a=1&b=x-y");
    EXPECT_EQ(seen[0].header("Accept"), "*/*");
    EXPECT_EQ(seen[0].header("User-Agent"), "");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].body, R"({"k":1})");
}

TEST_F(HttpClientTest, FollowsAtMostTenRedirects) {
    server.route("/final", Reply::with(200, "arrived"));
    server.redirect_chain("/ten", 10, "/final");
    server.redirect_chain("/eleven", 11, "/final");
    server.route("/absolute", Reply::redirect(server.url("/final"), 307));
    server.route("/to-file", Reply::redirect("file:///etc/passwd"));
    server.route("/to-ftp", Reply::redirect("ftp://127.0.0.1/x", 301));
    server.route("/nowhere", Reply::with(302)); // no Location: not followed

    for (const char* path : {"/ten", "/absolute"}) {
        HttpClient client(transfers, server.ca_file());
        auto got = app.run(client.fetch(Request::get(server.url(path))));
        ASSERT_TRUE(got) << path << ": " << got.error().message();
        EXPECT_EQ(got->body, "arrived");
        EXPECT_EQ(got->url, server.url("/final"));
    }
    for (const char* path : {"/eleven", "/to-file", "/to-ftp"}) {
        auto got = get(server.ca_file(), server.url(path));
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error().kind, HttpError::Kind::Redirect) << path;
        EXPECT_TRUE(got.error().message().starts_with("error following redirect for url (https://"))
            << got.error().message();
    }
    auto nowhere = get(server.ca_file(), server.url("/nowhere"));
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(nowhere->status, 302);
}

TEST_F(HttpClientTest, RefusesAddressesItMayNotFetch) {
    for (std::string url : {"", "not a url", "/relative/path", "file:///etc/passwd",
                            "ftp://127.0.0.1/x", "https://"}) {
        auto got = get(server.ca_file(), url);
        ASSERT_FALSE(got) << url;
        EXPECT_EQ(got.error().kind, HttpError::Kind::Builder) << url;
        EXPECT_EQ(got.error().message(),
                  url.empty() ? "builder error" : "builder error for url (" + url + ")");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, BrokenBodiesAreBodyErrors) {
    server.route("/short", Reply::truncated("only this", 1000));
    server.route("/dropped", Reply::dropped(std::string(50000, 'z'), 4096));
    for (const char* path : {"/short", "/dropped"}) {
        auto got = get(server.ca_file(), server.url(path));
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error().message(),
                  "request or response body error for url (" + server.url(path) + ")");
        EXPECT_FALSE(got.error().cause.empty());
    }
}

TEST_F(HttpClientTest, ConnectionAndTrustFailuresAreSendErrors) {
    server.route("/x", Reply::with(200, "x"));
    // The system store does not know the test CA.
    auto untrusted = get("", server.url("/x"));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().message(),
              "error sending request for url (" + server.url("/x") + ")");
    EXPECT_NE(untrusted.error().message().find("for url"), std::string::npos);
    EXPECT_EQ(untrusted.error().message().find(untrusted.error().cause), std::string::npos);

    std::string closed;
    {
        FakeServer gone;
        closed = gone.url("/x");
    }
    auto refused = get(server.ca_file(), closed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "error sending request for url (" + closed + ")");
}

TEST_F(HttpClientTest, ReadingCanStopAtTheHeadOrMidBody) {
    // A body without end: only a transfer that really ends lets the server stop.
    server.route("/big", Reply::flood("", SIZE_MAX));
    HttpClient client(transfers, server.ca_file());
    auto stopped = app.run(read_some(client, server.url("/big"), 3));
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(*stopped, 3);
    EXPECT_TRUE(server.await_cut_short(1));

    auto headless = app.run(client.fetch(Request::get(server.url("/big")), 201));
    ASSERT_TRUE(headless);
    EXPECT_EQ(headless->status, 200);
    EXPECT_TRUE(headless->body.empty());
    EXPECT_TRUE(server.await_cut_short(2));
}

TEST_F(HttpClientTest, AWholeAnswerEndsAtItsLimit) {
    const std::string body = "{}";
    struct Case {
        Reply reply;
        bool whole;
    };
    const Case cases[] = {
        {Reply::flood(body, WHOLE_ANSWER_LIMIT), true},
        {Reply::flood(body, WHOLE_ANSWER_LIMIT + 1), false},
        {Reply::flood(body, SIZE_MAX), false},
    };
    for (const auto& c : cases) {
        server.route("/answer", c.reply);
        HttpClient client(transfers, server.ca_file());
        auto got = app.run(client.fetch(Request::get(server.url("/answer"))));
        if (c.whole) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(got->body.size(), WHOLE_ANSWER_LIMIT);
            continue;
        }
        ASSERT_FALSE(got) << c.reply.announced;
        EXPECT_EQ(got.error().message(),
                  "request or response body error for url (" + server.url("/answer") + ")");
    }
    // The endless one was not read to an end it does not have.
    EXPECT_TRUE(server.await_cut_short(1));
}

TEST_F(HttpClientTest, AnAnswerCutOffInItsHeadIsASendError) {
    using fixtures::RawServer;
    const char* cut_offs[] = {
        "HTTP/1.1 200 OK\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r",
        "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n",
        "HTTP/1.1 100 Continue\r\n\r\n",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n",
        "",
    };
    for (auto over : {RawServer::Over::Plain, RawServer::Over::Tls}) {
        for (const char* answer : cut_offs) {
            RawServer server(over, answer);
            HttpClient client(transfers, server.ca_file());
            auto got = app.run(client.fetch(Request::get(server.url("/x"))));
            if (got) {
                ADD_FAILURE() << server.url("/x") << " answered " << got->status << " to "
                              << ::testing::PrintToString(answer);
                continue;
            }
            EXPECT_EQ(got.error().message(),
                      "error sending request for url (" + server.url("/x") + ")")
                << ::testing::PrintToString(answer);
        }
    }
    // The same server with its head whole: the cut is what fails above, not the server.
    for (auto over : {RawServer::Over::Plain, RawServer::Over::Tls}) {
        RawServer server(over, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        HttpClient client(transfers, server.ca_file());
        auto got = app.run(client.fetch(Request::get(server.url("/x"))));
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->status, 200);
        EXPECT_EQ(got->body, "hello");
    }
}

TEST(ProxyChoiceTest, SchemeVariableThenAllProxyInEitherCase) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::string scheme;
        std::string proxy;
    };
    const Case cases[] = {
        {{}, "https", ""},
        {{{"HTTPS_PROXY", "http://up:3128"}}, "https", "http://up:3128"},
        {{{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}},
         "https",
         "http://low:1"},
        {{{"HTTP_PROXY", "http://h:1"}}, "http", "http://h:1"},
        {{{"HTTP_PROXY", "http://h:1"}}, "https", ""},
        {{{"ALL_PROXY", "socks5://a:1"}}, "https", "socks5://a:1"},
        {{{"all_proxy", "socks5://a:1"}, {"http_proxy", "http://h:1"}}, "http", "http://h:1"},
        {{{"https_proxy", ""}, {"ALL_PROXY", "http://a:1"}}, "https", "http://a:1"},
    };
    for (const auto& c : cases) {
        Getenv getenv = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional(it->second);
        };
        EXPECT_EQ(proxy_for(c.scheme, getenv), c.proxy);
    }
    Getenv no = [](const char* name) -> std::optional<std::string> {
        return std::string(name) == "NO_PROXY" ? std::optional<std::string>("127.0.0.1")
                                               : std::nullopt;
    };
    EXPECT_EQ(no_proxy_list(no), "127.0.0.1");
}

} // namespace
} // namespace kestrix::net
