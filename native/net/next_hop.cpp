/*
 * Decides what the HTTPS client does after each hop, and resolves redirect targets with libcurl's
 * URL API. https_target parses an address into a CURLU handle, over a base when one is given, and
 * keeps it only for https with a non-empty host. next_hop maps the hop's transport outcome to an
 * error kind. For a finished head, it uses redirects and https_target to choose between delivering
 * the status and following the Location.
 */
#include "next_hop.hpp"

#include <curl/curl.h>

namespace kestrix::net {

std::optional<std::string> https_target(const std::string& url, const std::string* base) {
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    bool ok = true;
    if (base != nullptr) {
        ok = curl_url_set(handle, CURLUPART_URL, base->c_str(), 0) == CURLUE_OK;
    }
    // Unsupported schemes are allowed to parse, so the https check below turns them down.
    ok = ok &&
         curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    char* scheme = nullptr;
    char* host = nullptr;
    char* full = nullptr;
    if (ok && curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0' &&
        curl_url_get(handle, CURLUPART_URL, &full, 0) == CURLUE_OK &&
        std::string_view(scheme) == "https") {
        out = base != nullptr ? std::string(full) : url;
    }
    // curl_free ignores null, so every part is freed whichever get failed.
    curl_free(scheme);
    curl_free(host);
    curl_free(full);
    curl_url_cleanup(handle);
    return out;
}

bool redirects(long status, const std::optional<std::string>& location) {
    return location &&
           (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
}

HopDecision next_hop(const Request& sent, int redirects_followed, const HopEnd& end) {
    using Kind = HttpError::Kind;
    using Transport = HopEnd::Transport;
    auto fail = [&](Kind kind, std::string cause) {
        return Fail{HttpError{kind, sent.url, std::move(cause)}};
    };
    switch (end.transport) {
    case Transport::Abandoned:
        return fail(Kind::Request, "the transfer was abandoned");
    case Transport::Refused:
        // On the first hop the refused address is the caller's own request, a Builder error; after
        // a redirect it came from a Location.
        return fail(redirects_followed == 0 ? Kind::Builder : Kind::Redirect, end.cause);
    case Transport::Failed:
        // A failure after a whole head lost the body, not the request.
        return fail(end.head_whole ? Kind::Body : Kind::Request, end.cause);
    case Transport::Ok:
        break;
    }
    if (!end.head_whole) {
        // libcurl counts a connection closed inside the head as a whole exchange.
        return fail(Kind::Request, "the connection closed before the answer's head was whole");
    }
    if (!redirects(end.status, end.location)) {
        return Deliver{end.status};
    }
    // The count is checked before resolving, so the redirect after MAX_REDIRECTS followed ones
    // fails.
    if (redirects_followed >= MAX_REDIRECTS) {
        return fail(Kind::Redirect, "too many redirects");
    }
    auto target = https_target(*end.location, &sent.url);
    if (!target) {
        return fail(Kind::Redirect, "the redirect leads to no https address");
    }
    // As browsers do: 303 always, 301 and 302 for a POST, turn into a GET without a body.
    const bool post = sent.method == "POST";
    if (end.status == 303 || (post && (end.status == 301 || end.status == 302))) {
        return Follow{Request::get(std::move(*target))};
    }
    // 307 and 308, and 301 or 302 for anything but POST, keep the method, headers and body of the
    // sent request.
    Request next = sent;
    next.url = std::move(*target);
    return Follow{std::move(next)};
}

} // namespace kestrix::net
