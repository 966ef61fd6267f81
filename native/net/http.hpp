#pragma once
// The HTTPS client over libcurl. One client per operation, nothing shared between clients.
// Settings are the client's own and fixed: the system certificate store (or the parties'
// CA file), proxies from the environment, at most 10 redirects, only http and https (also
// after a redirect), no time limit. Calls block: run them on the blocking pool.
#include "native/expected.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrix::net {

inline constexpr int MAX_REDIRECTS = 10;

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

// Called on the transfer's thread, in this order: on_head once with the final status, then
// on_chunk for every piece of the body as it arrives. Returning false from either ends the
// transfer there without reading further. `abandoned` is polled throughout (at least once a
// second); true drops the transfer where it stands.
struct Sink {
    std::function<bool(std::uint16_t status)> on_head;
    std::function<bool(std::span<const std::uint8_t> chunk)> on_chunk;
    std::function<bool()> abandoned;
};

struct Response {
    std::uint16_t status = 0;
    std::string url;      // the address the answer came from (the last of any redirects)
    bool stopped = false; // a callback of the sink ended the transfer
};

class HttpClient {
public:
    explicit HttpClient(std::string ca_file);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Expected<Response, HttpError> send(const Request& request, const Sink& sink);

    // GET or POST with the whole body read into memory; for statuses other than
    // `read_body_on` the body is not read.
    struct Whole {
        std::uint16_t status = 0;
        std::string url;
        std::string body;
    };
    Expected<Whole, HttpError> fetch(const Request& request, std::uint16_t read_body_on = 200,
                                     const std::function<bool()>& abandoned = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The proxy libcurl is told to use for one address, from the environment (lower case first,
// then upper case): the scheme's own variable, else ALL_PROXY. Empty: no proxy.
using Getenv = std::function<std::optional<std::string>(const char*)>;
std::string proxy_for(std::string_view scheme, const Getenv& getenv);
std::string no_proxy_list(const Getenv& getenv);

} // namespace kestrix::net
