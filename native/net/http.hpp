#pragma once
// The HTTPS client over the transfer service. One client per operation, nothing shared between
// clients: every request is a transfer of its own, whose connection is neither taken from
// another nor left for one. Settings are the client's own and fixed: the system certificate
// store (or the parties' CA file), proxies from the environment (chosen again at every
// redirect), at most 10 redirects followed by the client itself, only https (on the first
// request and on every redirect, so nothing travels in the clear), no time limit.
//
// Calls are asynchronous and hold no thread while they wait. A client and its responses are
// used by one task at a time; only `abandon` may be called from anywhere.
#include "base/expected.hpp"
#include "native/net/transfers.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::net {

inline constexpr int MAX_REDIRECTS = 10;

// The most of an answer that is read whole into memory. Real answers (a manifest, the sharing
// answer) are a few hundred bytes; a server that sends more is broken.
inline constexpr std::size_t WHOLE_ANSWER_LIMIT = 1024 * 1024;

struct HttpError {
    enum class Kind { Builder, Request, Body, Decode, Redirect };
    Kind kind;
    std::string url;   // empty when the failure knows no address
    std::string cause; // the underlying reason, for a log's detail; never part of message()

    // The kind's text, then " for url (<address>)" when the address is known.
    std::string message() const;
};

struct Request {
    std::string method = "GET"; // "GET" or "POST"
    std::string url;
    std::string content_type; // sent with a POST body
    std::string body;

    static Request get(std::string url) { return {"GET", std::move(url), {}, {}}; }
};

class Exchange;

// The final head of an answer and its body, read chunk by chunk. Dropping it ends the transfer
// where it stands: the rest of the body is not read.
class Response {
public:
    Response(std::uint16_t status, std::string url, std::shared_ptr<Exchange> exchange);
    ~Response();
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;

    std::uint16_t status = 0;
    std::string url; // the address the answer came from (the last of any redirects)

    // The next piece of the body in order of arrival, as the transfer delivered it; empty at
    // the end of the body. The bytes stay valid until the next call. While the task does not
    // ask, the transfer holds back after a little look-ahead.
    asio::awaitable<Expected<std::span<const std::uint8_t>, HttpError>> next_chunk();

private:
    std::shared_ptr<Exchange> exchange_;
    std::vector<std::uint8_t> chunk_;
};

class HttpClient {
public:
    HttpClient(Transfers& transfers, std::string ca_file);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request, follows redirects, and gives the final head.
    asio::awaitable<Expected<Response, HttpError>> send(Request request);

    // GET or POST with the whole body read into memory; for statuses other than
    // `read_body_on` the body is not read. A body longer than `limit` is a body error, and its
    // transfer ends there.
    struct Whole {
        std::uint16_t status = 0;
        std::string url;
        std::string body;
    };
    asio::awaitable<Expected<Whole, HttpError>> fetch(Request request,
                                                      std::uint16_t read_body_on = 200,
                                                      std::size_t limit = WHOLE_ANSWER_LIMIT);

    // From any thread: the transfer under way is taken out at once and fails, and so does
    // every later request of this client, before anything is sent.
    void abandon();
    bool abandoned() const;

private:
    struct Shared;
    Transfers& transfers_;
    std::string ca_file_;
    std::shared_ptr<Shared> shared_;
};

// The proxy libcurl is told to use for one address, from the environment (lower case first,
// then upper case): the scheme's own variable, else ALL_PROXY. Empty: no proxy.
using Getenv = std::function<std::optional<std::string>(const char*)>;
std::string proxy_for(std::string_view scheme, const Getenv& getenv);
std::string no_proxy_list(const Getenv& getenv);

} // namespace kestrix::net
