/*
 * Turns a request URI from the page's host into a lookup in the embedded table. request_path cuts
 * the still-encoded path out of a localhost URI. serve_asset strips one trailing slash, decodes
 * escapes, builds a key starting with "/" and tries it with fallbacks. content_type names the type
 * of whichever entry answered.
 */
#include "platform/shell/asset_protocol.hpp"

#include <algorithm>
#include <array>

namespace kestrix::shell {
namespace {

// The value 0 to 15 of one hex digit in either case, or -1 for any other character, which makes
// the decoder treat the "%" as plain text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the "%", both hex digits: "a%2Fb" gives "a/b", while "%zz" or
        // a final "%4" are copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<std::string> request_path(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = uri.substr(scheme_end + 3);
    const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view host = rest.substr(0, authority_end);
    if (const auto at = host.rfind('@'); at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (host != "localhost") {
        return std::nullopt;
    }
    rest.remove_prefix(authority_end);
    // Nothing after the host gives an empty path, which serve_asset treats as index.html.
    return std::string(rest.substr(0, std::min(rest.find_first_of("?#"), rest.size())));
}

std::string_view content_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".wasm", "application/wasm"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".path", "text/plain; charset=utf-8"},
        {".py", "text/plain; charset=utf-8"},
    }};
    // The first extension that ends the path wins, so "/a.min.js" is text/javascript; an unmatched
    // path is octet-stream.
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

std::optional<Served> serve_asset(const assets::Table& table, std::string_view uri_path) {
    // The slash is dropped before decoding, so "/docs/" is tried as "/docs", "/docs.html",
    // "/docs/index.html" and then "/index.html".
    if (!uri_path.empty() && uri_path.back() == '/') {
        uri_path.remove_suffix(1);
    }
    std::string path = percent_decode(uri_path);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    const std::string key = "/" + path;
    // A stream that does not decode counts as missing, so the next candidate is tried.
    for (const std::string& candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto body = table.get(candidate)) {
            return Served{candidate, std::string(content_type(candidate)), std::move(*body)};
        }
    }
    return std::nullopt;
}

std::optional<Served> serve_asset(std::string_view uri_path) {
    return serve_asset(assets::embedded(), uri_path);
}

} // namespace kestrix::shell
