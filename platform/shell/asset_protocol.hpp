#pragma once
// The page's files, served from the embedded table only (never from disk). GTK-free, so that
// the lookup rules build and are tested without a display.
#include "platform/shell/asset_table.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::shell {

struct Served {
    std::string path; // the table entry that answered
    std::string mime;
    std::vector<unsigned char> body; // decompressed
};

// The path of a request URI of the page's own host ("localhost"), still percent-encoded; none
// for a URI without an authority or of any other host. Lenient: whatever follows the host up to
// a "?" or "#" is the path, malformed escapes included, so that the lookup's fallback decides.
std::optional<std::string> request_path(std::string_view uri);

// `uri_path` is the request's path as it arrived (still percent-encoded). Lookup order: the
// exact path, then with ".html", then with "/index.html", then "/index.html". None: not even
// the fallback could be served (for example a stream that does not decode).
std::optional<Served> serve_asset(std::string_view uri_path);
// The same over any table; the one above serves the embedded table.
std::optional<Served> serve_asset(const assets::Table& table, std::string_view uri_path);

// "%XX" escapes decoded; a "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view text);
// The content type of a table path, by its extension.
std::string_view content_type(std::string_view path);

} // namespace kestrix::shell
