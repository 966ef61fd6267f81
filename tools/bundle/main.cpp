// kestrix-bundle: the page folder and the front end's build in, the embedded table's source out.
//
//   kestrix-bundle --page-dir DIR --tokens FILE --loader FILE --module FILE [--exclude GLOB]...
//   --output FILE
#include "tools/bundle/bundle.hpp"

#include <cstdio>
#include <fstream>
#include <string_view>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "kestrix-bundle: %s\n", message.c_str());
    return 1;
}

// Written beside the target and renamed over it, so that an interrupted build never leaves a
// half-written source behind.
bool write_atomically(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    return !error;
}

} // namespace

int main(int argc, char** argv) {
    kestrix::bundle::Inputs inputs;
    std::filesystem::path output;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) {
            return fail("missing value after " + std::string(flag));
        }
        const char* value = argv[++i];
        if (flag == "--page-dir") {
            inputs.page_dir = value;
        } else if (flag == "--tokens") {
            inputs.tokens = value;
        } else if (flag == "--loader") {
            inputs.loader = value;
        } else if (flag == "--module") {
            inputs.module = value;
        } else if (flag == "--exclude") {
            inputs.excludes.emplace_back(value);
        } else if (flag == "--output") {
            output = value;
        } else {
            return fail("unknown option " + std::string(flag));
        }
    }
    if (inputs.page_dir.empty() || inputs.tokens.empty() || inputs.loader.empty() ||
        inputs.module.empty() || output.empty()) {
        return fail(
            "usage: kestrix-bundle --page-dir DIR --tokens FILE --loader FILE --module FILE "
            "[--exclude GLOB]... --output FILE");
    }
    auto bundle = kestrix::bundle::assemble(inputs);
    if (!bundle) {
        return fail(bundle.error());
    }
    auto source = kestrix::bundle::table_source(*bundle);
    if (!source) {
        return fail(source.error());
    }
    if (!write_atomically(output, *source)) {
        return fail("cannot write " + output.string());
    }
    return 0;
}
