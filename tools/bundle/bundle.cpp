#include "tools/bundle/bundle.hpp"

#include "platform/shell/asset_table.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fnmatch.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <numeric>
#include <set>

namespace kestrix::bundle {
namespace {

// The index page is filled in; the tokens sheet is stamped like the module and its loader.
constexpr std::string_view kTemplate = "/index.html";
constexpr std::string_view kTokensSource = "/corvane-tokens.css";

Bytes digest(const EVP_MD* md, std::span<const std::uint8_t> bytes) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, md, nullptr);
    out.resize(size);
    return out;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(size));
    return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

BrotliEncoderMode mode_for(std::string_view path) {
    if (path.ends_with(".woff2")) {
        return BROTLI_MODE_FONT;
    }
    for (std::string_view text :
         {".html", ".css", ".js", ".json", ".svg", ".txt", ".py", ".path"}) {
        if (path.ends_with(text)) {
            return BROTLI_MODE_TEXT;
        }
    }
    return BROTLI_MODE_GENERIC;
}

Expected<Bytes, std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return unexpected("cannot read " + path.string());
    }
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return unexpected("cannot read " + path.string());
    }
    return bytes;
}

bool excluded(const std::string& relative, const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
        return fnmatch(pattern.c_str(), relative.c_str(), 0) == 0;
    });
}

// A C++ string literal for any bytes: printable ASCII as it is, the rest as three-digit octal
// escapes (which never swallow a following digit), split into lines.
void append_literal(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr std::size_t kLine = 110;
    std::size_t column = 0;
    out += "    \"";
    for (const std::uint8_t b : bytes) {
        if (column >= kLine) {
            out += "\"\n    \"";
            column = 0;
        }
        if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\' && b != '?') {
            out.push_back(static_cast<char>(b));
            column += 1;
        } else {
            out.push_back('\\');
            out.push_back(static_cast<char>('0' + ((b >> 6) & 7)));
            out.push_back(static_cast<char>('0' + ((b >> 3) & 7)));
            out.push_back(static_cast<char>('0' + (b & 7)));
            column += 4;
        }
    }
    out += "\"";
}

std::string cpp_literal(std::string_view text) {
    std::string out;
    append_literal(out, as_bytes(text));
    return out.substr(4); // drop the indent
}

} // namespace

std::string sri_sha384(std::span<const std::uint8_t> bytes) {
    return "sha384-" + base64(digest(EVP_sha384(), bytes));
}

std::string csp_sha256(std::string_view script) {
    return "'sha256-" + base64(digest(EVP_sha256(), as_bytes(script))) + "'";
}

std::string content_stamp(std::span<const Bytes> parts) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (const Bytes& part : parts) {
        // The length first, so that moving bytes from one part to the next changes the stamp.
        const std::uint64_t size = part.size();
        EVP_DigestUpdate(ctx, &size, sizeof size);
        EVP_DigestUpdate(ctx, part.data(), part.size());
    }
    std::uint8_t full[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, full, &length);
    EVP_MD_CTX_free(ctx);
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | full[i];
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return out;
}

Expected<std::string, std::string> fill_template(std::string_view text,
                                                 const std::map<std::string, std::string>& values) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = text.find("{{", at);
        out.append(text.substr(at, open == std::string_view::npos ? open : open - at));
        if (open == std::string_view::npos) {
            return out;
        }
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos) {
            return unexpected(std::string("unclosed placeholder in the index page"));
        }
        const std::string name(text.substr(open + 2, close - open - 2));
        const auto value = values.find(name);
        if (value == values.end()) {
            return unexpected("unknown placeholder {{" + name + "}} in the index page");
        }
        out += value->second;
        at = close + 2;
    }
}

Expected<std::string, std::string> module_script_text(std::string_view page) {
    static constexpr std::string_view open = "<script type=\"module\">";
    const std::size_t start = page.find(open);
    if (start == std::string_view::npos) {
        return unexpected(std::string("the index page has no module script"));
    }
    const std::size_t body = start + open.size();
    const std::size_t end = page.find("</script>", body);
    if (end == std::string_view::npos) {
        return unexpected(std::string("the index page's module script is not closed"));
    }
    return std::string(page.substr(body, end - body));
}

Expected<PerfectHash, std::string> build_perfect_hash(std::span<const std::string_view> keys) {
    if (keys.empty()) {
        return unexpected(std::string("no keys to place"));
    }
    if (keys.size() > std::numeric_limits<std::uint16_t>::max()) {
        return unexpected(std::string("too many files for the table"));
    }
    if (std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size()) {
        return unexpected(std::string("duplicate key"));
    }
    const std::size_t count = keys.size();
    std::vector<std::vector<std::uint16_t>> buckets(count);
    for (std::size_t i = 0; i < count; ++i) {
        buckets[assets::asset_key_hash(keys[i], 0) % count].push_back(
            static_cast<std::uint16_t>(i));
    }
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    static constexpr std::uint16_t kFree = std::numeric_limits<std::uint16_t>::max();
    PerfectHash hash{std::vector<std::uint32_t>(count, 0),
                     std::vector<std::uint16_t>(count, kFree)};
    std::vector<std::size_t> placed;
    for (const std::size_t bucket : order) {
        if (buckets[bucket].empty()) {
            break;
        }
        bool done = false;
        for (std::uint32_t seed = 1; seed < (1u << 24) && !done; ++seed) {
            placed.clear();
            done = true;
            for (const std::uint16_t key : buckets[bucket]) {
                const std::size_t slot = assets::asset_key_hash(keys[key], seed) % count;
                if (hash.slots[slot] != kFree ||
                    std::find(placed.begin(), placed.end(), slot) != placed.end()) {
                    done = false;
                    break;
                }
                placed.push_back(slot);
            }
            if (done) {
                hash.displacements[bucket] = seed;
                for (std::size_t i = 0; i < placed.size(); ++i) {
                    hash.slots[placed[i]] = buckets[bucket][i];
                }
            }
        }
        if (!done) {
            return unexpected(std::string("no displacement places every key"));
        }
    }
    return hash;
}

Expected<Bytes, std::string> compress(std::span<const std::uint8_t> bytes, std::string_view path) {
    Bytes out(BrotliEncoderMaxCompressedSize(bytes.size()));
    std::size_t size = out.size();
    if (out.empty() || !BrotliEncoderCompress(11, 22, mode_for(path), bytes.size(), bytes.data(),
                                              &size, out.data())) {
        return unexpected("cannot compress " + std::string(path));
    }
    out.resize(size);
    Bytes back(bytes.size());
    std::size_t back_size = back.size();
    if (BrotliDecoderDecompress(out.size(), out.data(), &back_size, back.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        back_size != bytes.size() || !std::equal(back.begin(), back.end(), bytes.begin())) {
        return unexpected("the stream of " + std::string(path) + " does not decode back");
    }
    return out;
}

Expected<Bundle, std::string> assemble(const Inputs& inputs) {
    std::error_code error;
    if (!std::filesystem::is_directory(inputs.page_dir, error)) {
        return unexpected("no page folder at " + inputs.page_dir.string());
    }
    Bundle bundle;
    std::string index_template;
    auto walk = std::filesystem::recursive_directory_iterator(inputs.page_dir, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator();
         walk.increment(error)) {
        if (!walk->is_regular_file(error)) {
            continue;
        }
        const std::string relative =
            std::filesystem::relative(walk->path(), inputs.page_dir).generic_string();
        if (excluded(relative, inputs.excludes)) {
            continue;
        }
        auto bytes = read_file(walk->path());
        if (!bytes) {
            return unexpected(std::move(bytes).error());
        }
        const std::string path = "/" + relative;
        if (path == kTemplate) {
            index_template.assign(bytes->begin(), bytes->end());
        } else if (path != kTokensSource) { // it comes in as `inputs.tokens`
            bundle.files.push_back({path, std::move(*bytes)});
        }
    }
    if (error) {
        return unexpected("cannot list " + inputs.page_dir.string() + ": " + error.message());
    }
    if (index_template.empty()) {
        return unexpected(std::string("the page folder has no index.html"));
    }
    auto tokens = read_file(inputs.tokens);
    if (!tokens) {
        return unexpected(std::move(tokens).error());
    }
    auto loader = read_file(inputs.loader);
    if (!loader) {
        return unexpected(std::move(loader).error());
    }
    auto module = read_file(inputs.module);
    if (!module) {
        return unexpected(std::move(module).error());
    }

    const std::string tokens_path =
        "/corvane-tokens-" + content_stamp(std::span(&*tokens, 1)) + ".css";
    const Bytes pair[] = {*loader, *module};
    const std::string stamp = content_stamp(pair);
    const std::string loader_path = "/launcher-" + stamp + ".js";
    const std::string module_path = "/launcher-" + stamp + "_bg.wasm";
    auto page = fill_template(index_template, {
                                                  {"TOKENS", tokens_path},
                                                  {"TOKENS_INTEGRITY", sri_sha384(*tokens)},
                                                  {"LOADER", loader_path},
                                                  {"LOADER_INTEGRITY", sri_sha384(*loader)},
                                                  {"MODULE", module_path},
                                                  {"MODULE_INTEGRITY", sri_sha384(*module)},
                                              });
    if (!page) {
        return unexpected(std::move(page).error());
    }
    auto script = module_script_text(*page);
    if (!script) {
        return unexpected(std::move(script).error());
    }
    bundle.global_script_hash = csp_sha256(*script);
    bundle.files.push_back({std::string(kTemplate), Bytes(page->begin(), page->end())});
    bundle.files.push_back({tokens_path, std::move(*tokens)});
    bundle.files.push_back({loader_path, std::move(*loader)});
    bundle.files.push_back({module_path, std::move(*module)});
    std::sort(bundle.files.begin(), bundle.files.end(),
              [](const PageFile& a, const PageFile& b) { return a.path < b.path; });
    return bundle;
}

Expected<std::string, std::string> table_source(const Bundle& bundle) {
    std::vector<std::string_view> keys;
    for (const PageFile& file : bundle.files) {
        keys.push_back(file.path);
    }
    auto hash = build_perfect_hash(keys);
    if (!hash) {
        return unexpected(std::move(hash).error());
    }
    std::vector<std::future<Expected<Bytes, std::string>>> jobs;
    for (const PageFile& file : bundle.files) {
        jobs.push_back(
            std::async(std::launch::async, [&file] { return compress(file.bytes, file.path); }));
    }
    std::vector<Bytes> streams;
    for (auto& job : jobs) {
        auto stream = job.get();
        if (!stream) {
            return unexpected(std::move(stream).error());
        }
        streams.push_back(std::move(*stream));
    }

    std::string out = "// Generated by kestrix-bundle from the page folder. Do not edit.\n"
                      "#include \"platform/shell/asset_table.hpp\"\n\n"
                      "namespace kestrix::assets {\nnamespace {\n\n";
    for (std::size_t i = 0; i < streams.size(); ++i) {
        out += "// " + bundle.files[i].path + ": " + std::to_string(bundle.files[i].bytes.size()) +
               " bytes\n";
        out += "constexpr std::uint8_t stream_" + std::to_string(i) + "[] =\n";
        append_literal(out, streams[i]);
        out += ";\n\n";
    }
    out += "constexpr Entry entries[] = {\n";
    for (std::size_t i = 0; i < streams.size(); ++i) {
        out += "    {" + cpp_literal(bundle.files[i].path) + ", {stream_" + std::to_string(i) +
               ", " + std::to_string(streams[i].size()) + "}},\n";
    }
    out += "};\n\nconstexpr std::uint32_t displacements[] = {";
    for (const auto d : hash->displacements) {
        out += std::to_string(d) + ",";
    }
    out += "};\n\nconstexpr std::uint16_t slots[] = {";
    for (const auto s : hash->slots) {
        out += std::to_string(s) + ",";
    }
    out += "};\n\nconstexpr std::string_view global_script_hashes[] = {" +
           cpp_literal(bundle.global_script_hash) + "};\n\n";
    out += "} // namespace\n\n"
           "const Table& embedded() {\n"
           "    static constexpr Table table{entries, displacements, slots, global_script_hashes, "
           "{}};\n"
           "    return table;\n"
           "}\n\n"
           "} // namespace kestrix::assets\n";
    return out;
}

} // namespace kestrix::bundle
