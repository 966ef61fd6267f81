#pragma once
// The asset bundler's steps, as a library so that tests can run them without the build.
//
// The page folder holds the index page as a template and every other file of the page as it is
// served. The tokens sheet, the front end's loader and its module come as files of their own
// (the sheet normally from the page folder too, under its plain name). The bundler stamps the three
// names the page loads by content, fills the index page (names and Subresource Integrity values),
// compresses every file into one Brotli stream and writes the C++ source of the table (see
// platform/shell/asset_table.hpp).
#include "base/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::bundle {

using Bytes = std::vector<std::uint8_t>;

struct PageFile {
    std::string path; // the table key: "/" and the path inside the built page folder
    Bytes bytes;      // as served
};

struct PerfectHash {
    std::vector<std::uint32_t> displacements; // one per bucket
    std::vector<std::uint16_t> slots;         // slot -> key index
};

struct Inputs {
    std::filesystem::path page_dir;
    std::filesystem::path tokens;      // the tokens style sheet
    std::filesystem::path loader;      // the module's JavaScript loader
    std::filesystem::path module;      // the WebAssembly module
    std::vector<std::string> excludes; // glob patterns over the path inside page_dir
};

struct Bundle {
    std::vector<PageFile> files; // the built page folder, index page filled in
    std::string global_script_hash;
};

// "sha384-" and the base64 digest: the page's `integrity` value for these bytes.
std::string sri_sha384(std::span<const std::uint8_t> bytes);
// "'sha256-" and the base64 digest and "'": a content-security hash source for a script.
std::string csp_sha256(std::string_view script);
// Lower-case hex of a 64-bit content hash, without leading zeros (so up to 16 digits).
std::string content_stamp(std::span<const Bytes> parts);

// Replaces every "{{NAME}}" by its value; an unknown or unclosed placeholder is an error.
Expected<std::string, std::string> fill_template(std::string_view text,
                                                 const std::map<std::string, std::string>& values);
// The text of the page's first module script, which the global script hash stands for.
Expected<std::string, std::string> module_script_text(std::string_view page);

// Hash-and-displace over `keys` (which must be distinct), for `assets::Table::find`.
Expected<PerfectHash, std::string> build_perfect_hash(std::span<const std::string_view> keys);

// One Brotli stream at quality 11 with a 22-bit window, checked to decode back to `bytes`.
Expected<Bytes, std::string> compress(std::span<const std::uint8_t> bytes, std::string_view path);

// Reads the inputs and assembles the built page folder.
Expected<Bundle, std::string> assemble(const Inputs& inputs);

// The C++ source of the table: compresses every file (in parallel) and lays out the hash.
Expected<std::string, std::string> table_source(const Bundle& bundle);

} // namespace kestrix::bundle
