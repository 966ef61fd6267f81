#pragma once
// The page's files, served from the embedded table only (never from disk). GTK-free, so that
// the lookup rules build and are tested without a display.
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

// `uri_path` is the request's path as it arrived (still percent-encoded). Lookup order: the
// exact path, then with ".html", then with "/index.html", then "/index.html". None: not even
// the fallback could be served (for example a stream that does not decode).
std::optional<Served> serve_asset(std::string_view uri_path);

} // namespace kestrix::shell
