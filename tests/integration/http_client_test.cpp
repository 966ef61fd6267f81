/*
 * Tests HttpClient against a local TLS fake server, and against a CONNECT proxy where one is set.
 * Each test routes replies, runs a coroutine on FakeApp's runtime, and checks the status, body and
 * URL it got, or the HttpError kind and message, along with the requests the server saw. collect
 * streams a body chunk by chunk through send and next_chunk, read_some stops partway through, and
 * fetch_whole reads a whole answer through a client the task owns. ProxyVariables pins the proxy
 * environment, and the last test checks proxy_for and no_proxy_list apart from any network.
 */
#include "fixtures/fake_server.hpp"
#include "native/net/http.hpp"
#include "support/fake_app.hpp"
#include "support/install_root.hpp"
#include "support/within.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrix::net {
namespace {

using fixtures::FakeServer;
using fixtures::Reply;

// Chunks are kept apart so a test can see that a body came in more than one piece; body() joins
// them in arrival order.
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

// An error from send or from any chunk ends the read with that error. An empty chunk marks the end
// of the body, so a 204 leaves chunks empty.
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

// The whole answer, read by a client that the task holds, so that a task left running by a
// failed test touches nothing that is gone.
asio::awaitable<Expected<HttpClient::Whole, HttpError>>
fetch_whole(std::shared_ptr<HttpClient> client, Request request) {
    co_return co_await client->fetch(std::move(request));
}

// Reads `chunks` pieces of the body and drops the answer.
asio::awaitable<Expected<int, HttpError>> read_some(HttpClient& client, std::string url,
                                                    int chunks) {
    // Only non-empty chunks are counted, and a body that ends sooner returns fewer than asked. The
    // response goes out of scope unread when the coroutine returns.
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

// The proxy variables as a test sets them, every other one unset, for the scope of the test.
struct ProxyVariables {
    explicit ProxyVariables(std::initializer_list<std::pair<const char*, std::string>> set) {
        // All eight names are cleared in both cases, so a proxy set in the runner's environment
        // cannot change which proxy a test gets.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            env.unset(name);
        }
        // These are set after the clearing, so a test's variables are the only ones present.
        for (const auto& [name, value] : set) {
            env.set(name, value);
        }
    }
    testing::ScopedEnv env;
};

class HttpClientTest : public ::testing::Test {
protected:
    // Declared before app, the server is destroyed after it, which is the order the comment on app
    // relies on.
    FakeServer server;
    testing::FakeApp app; // its pools end before the server does
    // This is bound after app is built, since members start in declaration order.
    Transfers& transfers = Transfers::of(app.runtime());

    Expected<Collected, HttpError> get(const std::string& ca_file, const std::string& url) {
        // Each call makes a fresh client, owned through the shared_ptr that collect holds.
        return app.run(collect(std::make_shared<HttpClient>(transfers, ca_file), url));
    }
};

TEST_F(HttpClientTest, DeliversStatusAndBodyInOrder) {
    // 300 KiB of repeating letters sent in 7000-byte pieces, so order and reassembly both show in
    // the comparison.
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
    // A 418 is an answer like any other, not an error.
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
    // header() gives "" here, so the GET reached the server without a User-Agent value.
    EXPECT_EQ(seen[0].header("Accept"), "*/*");
    EXPECT_EQ(seen[0].header("User-Agent"), "");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].body, R"({"k":1})");
}

TEST_F(HttpClientTest, FollowsAtMostTenRedirects) {
    server.route("/final", Reply::with(200, "arrived"));
    // Ten hops arrive and eleven fail, which places the limit at ten. Absolute https targets are
    // followed, redirects to file: or ftp: fail, and a 302 without Location comes back as the
    // answer.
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
        // The message names the https address the fetch started from.
        EXPECT_TRUE(got.error().message().starts_with("error following redirect for url (https://"))
            << got.error().message();
    }
    auto nowhere = get(server.ca_file(), server.url("/nowhere"));
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(nowhere->status, 302);
}

TEST_F(HttpClientTest, ARedirectedPostKeepsItsBodyOnlyWhereBrowsersDo) {
    const std::string json = R"({"note":"kept"})";
    server.route("/landing", Reply::with(204));
    struct Case {
        int status;
        bool keeps; // the method, the body and its type
    };
    // 301, 302 and 303 land as a GET with no body or Content-Type; 307 and 308 resend the POST
    // whole.
    const Case cases[] = {{301, false}, {302, false}, {303, false}, {307, true}, {308, true}};
    for (const auto& c : cases) {
        const std::string from = "/moved-" + std::to_string(c.status);
        server.route(from, Reply::redirect("/landing", c.status));
        HttpClient client(transfers, server.ca_file());
        auto got =
            app.run(client.fetch(Request{"POST", server.url(from), "application/json", json}, 0));
        ASSERT_TRUE(got) << c.status << ": " << got.error().message();
        EXPECT_EQ(got->status, 204) << c.status;
        EXPECT_EQ(got->url, server.url("/landing")) << c.status;

        auto asked = server.requests_to(from);
        ASSERT_EQ(asked.size(), 1u) << c.status;
        EXPECT_EQ(asked[0].method, "POST");
        EXPECT_EQ(asked[0].body, json);
        auto landed = server.requests();
        // The server's last recorded request is the one the redirect led to.
        ASSERT_EQ(landed.back().path, "/landing") << c.status;
        EXPECT_EQ(landed.back().method, c.keeps ? "POST" : "GET") << c.status;
        EXPECT_EQ(landed.back().body, c.keeps ? json : "") << c.status;
        EXPECT_EQ(landed.back().header("Content-Type"), c.keeps ? "application/json" : "")
            << c.status;
    }
}

TEST_F(HttpClientTest, ThroughAConnectProxyTheAnswerComesWhole) {
    fixtures::ConnectProxy proxy;
    std::string big(300 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // Bytes of many values rather than letters only, so any byte the tunnel alters or loses
        // breaks equality.
        big[i] = static_cast<char>((i * 131 + 7) % 251);
    }
    server.route("/via", Reply::chunked(big, 7000));
    ProxyVariables proxied{{"HTTPS_PROXY", proxy.url()}};
    auto got = get(server.ca_file(), server.url("/via"));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->status, 200);
    // Compared as a bool so that a failure prints the two sizes rather than both 300 KiB strings.
    EXPECT_TRUE(got->body() == big) << "the answer came back with " << got->body().size()
                                    << " of its " << big.size() << " bytes, or others";
    // The tunnel was asked for the server's own address, and only once.
    EXPECT_EQ(proxy.tunnels(), std::vector<std::string>{server.origin().substr(8)});
}

TEST_F(HttpClientTest, NoProxyKeepsTheHostsItNamesOffTheProxy) {
    server.route("/x", Reply::with(200, "straight"));
    struct Case {
        const char* variable;
        std::string hosts;
        bool through_the_proxy;
    };
    const Case cases[] = {
        {"NO_PROXY", "127.0.0.1", false},
        {"no_proxy", "example.test,127.0.0.1", false},
        {"NO_PROXY", "*", false},
        // The proxy is really in use where the list does not name the host.
        {"NO_PROXY", "example.test", true},
        {"no_proxy", "127.0.0.2", true},
    };
    for (const auto& c : cases) {
        // A new proxy for each case starts its tunnel count at zero.
        fixtures::ConnectProxy proxy;
        ProxyVariables variables{{"https_proxy", proxy.url()}, {c.variable, c.hosts}};
        auto got = get(server.ca_file(), server.url("/x"));
        ASSERT_TRUE(got) << c.variable << "=" << c.hosts << ": " << got.error().message();
        EXPECT_EQ(got->body(), "straight");
        EXPECT_EQ(proxy.tunnels().size(), c.through_the_proxy ? 1u : 0u)
            << c.variable << "=" << c.hosts;
    }
}

TEST_F(HttpClientTest, RefusesAddressesItMayNotFetch) {
    FakeServer plain(FakeServer::Scheme::Http);
    plain.route("/x", Reply::with(200, "in the clear"));
    const std::string in_the_clear = plain.url("/x");
    // Each of these is refused as a Builder error before any connection, plain http included, so
    // neither server records a request. An empty URL's message has no "for url" part.
    for (std::string url : {"", "not a url", "/relative/path", "file:///etc/passwd",
                            "ftp://127.0.0.1/x", "https://", in_the_clear.c_str()}) {
        auto got = get(server.ca_file(), url);
        ASSERT_FALSE(got) << url;
        EXPECT_EQ(got.error().kind, HttpError::Kind::Builder) << url;
        EXPECT_EQ(got.error().message(),
                  url.empty() ? "builder error" : "builder error for url (" + url + ")");
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(HttpClientTest, BrokenBodiesAreBodyErrors) {
    server.route("/short", Reply::truncated("only this", 1000));
    // Both bodies end short of what they announce. The message names only the URL, while the
    // underlying cause is kept apart in cause.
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
    // The cause text is not repeated inside the message.
    EXPECT_EQ(untrusted.error().message().find(untrusted.error().cause), std::string::npos);

    std::string closed;
    {
        FakeServer gone;
        closed = gone.url("/x");
    }
    // The dead server's port refuses the connection, which gives the same send error text as the
    // trust failure.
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
    // Dropping the response after three chunks must stop the endless transfer, which the server
    // sees as its first cut.
    EXPECT_TRUE(server.await_cut_short(1));

    // The same client fetches the endless body again with 201 as the second argument. It gets
    // status 200 with an empty body, and the server counts a second cut.
    auto headless = app.run(client.fetch(Request::get(server.url("/big")), 201));
    ASSERT_TRUE(headless);
    EXPECT_EQ(headless->status, 200);
    EXPECT_TRUE(headless->body.empty());
    EXPECT_TRUE(server.await_cut_short(2));
}

TEST_F(HttpClientTest, AWholeAnswerEndsAtItsLimit) {
    const std::string body = "{}";
    // A body of exactly 1 MiB comes back whole. One byte more, or no end at all, fails as a body
    // error.
    const std::size_t mebibyte = 1'048'576;
    struct Case {
        Reply reply;
        bool whole;
    };
    const Case cases[] = {
        {Reply::flood(body, mebibyte), true},
        {Reply::flood(body, mebibyte + 1), false},
        {Reply::flood(body, SIZE_MAX), false},
    };
    for (const auto& c : cases) {
        server.route("/answer", c.reply);
        auto client = std::make_shared<HttpClient>(transfers, server.ca_file());
        auto ended = testing::run_within(app.runtime(),
                                         fetch_whole(client, Request::get(server.url("/answer"))));
        // A false ended means the run did not finish in time, not that the fetch failed.
        ASSERT_TRUE(ended) << "reading an answer of " << c.reply.announced
                           << " bytes never ended: its transfer was left paused or read on";
        auto& got = *ended;
        if (c.whole) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(got->body.size(), mebibyte);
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
    // Each head stops before the blank line that would end it, or after a 100 Continue, or sends
    // nothing. Every one must fail as a send error rather than succeed.
    const char* cut_offs[] = {
        "HTTP/1.1 200 OK\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r",
        "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n",
        "HTTP/1.1 100 Continue\r\n\r\n",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n",
        "",
    };
    // Over TLS only: an address in the clear is refused before anything is sent.
    for (const char* answer : cut_offs) {
        // A fresh raw server for each answer, hiding the fixture's server member.
        RawServer server(RawServer::Over::Tls, answer);
        HttpClient client(transfers, server.ca_file());
        auto got = app.run(client.fetch(Request::get(server.url("/x"))));
        // A success is recorded as a failure, but the loop goes on to check the remaining answers.
        if (got) {
            ADD_FAILURE() << server.url("/x") << " answered " << got->status << " to "
                          << ::testing::PrintToString(answer);
            continue;
        }
        EXPECT_EQ(got.error().message(), "error sending request for url (" + server.url("/x") + ")")
            << ::testing::PrintToString(answer);
    }
    // The same server with its head whole: the cut is what fails above, not the server.
    RawServer whole(RawServer::Over::Tls, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    HttpClient client(transfers, whole.ca_file());
    auto got = app.run(client.fetch(Request::get(whole.url("/x"))));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "hello");
}

// The scheme's own variable wins, with lower case over upper, then ALL_PROXY in either case.
// HTTP_PROXY does not apply to https, and an empty https_proxy falls through to ALL_PROXY.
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
        // Reads only the case's map: a name not in it is reported as unset.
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
    // no_proxy_list returns the NO_PROXY value as it stands.
    EXPECT_EQ(no_proxy_list(no), "127.0.0.1");
}

} // namespace
} // namespace kestrix::net
