/*
 * Reads the build-time asset table. find resolves a path through the two-level perfect hash, get
 * decodes the found entry's Brotli stream on each call, and script_hashes joins the global and
 * per-page hash lists. Nothing is cached or changed, so each call stands alone.
 */
#include "platform/shell/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace kestrix::assets {

const Entry* Table::find(std::string_view path) const noexcept {
    // An empty span would make the modulo below a division by zero, so an empty table finds
    // nothing.
    if (entries.empty() || displacements.empty() || slots.empty()) {
        return nullptr;
    }
    const auto bucket = asset_key_hash(path, 0) % displacements.size();
    const auto slot = asset_key_hash(path, displacements[bucket]) % slots.size();
    const auto index = slots[slot];
    // A perfect hash sends any string, key or not, to some slot, so the entry must still be
    // compared whole; an index past the entries also counts as a miss.
    if (index >= entries.size() || entries[index].path != path) {
        return nullptr;
    }
    return &entries[index];
}

std::optional<std::vector<std::uint8_t>> Table::get(std::string_view path) const {
    const Entry* entry = find(path);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return decode(entry->stored);
}

std::vector<std::string> Table::script_hashes(std::string_view page) const {
    std::vector<std::string> out(global_script_hashes.begin(), global_script_hashes.end());
    for (const auto& own : page_script_hashes) {
        if (own.page == page) {
            out.emplace_back(own.hash);
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stored) {
    using State = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
    State state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
                &BrotliDecoderDestroyInstance);
    if (!state) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    // The compressed size is only a first guess; decoded output may grow the vector further.
    out.reserve(stored.size());
    std::size_t available_in = stored.size();
    const std::uint8_t* next_in = stored.data();
    for (;;) {
        // With no output buffer given, the decoder keeps its output internally and TakeOutput
        // hands over what this pass made, so output is drained on every pass whatever the result.
        std::size_t available_out = 0;
        const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, nullptr, nullptr);
        std::size_t chunk = 0;
        const std::uint8_t* produced = BrotliDecoderTakeOutput(state.get(), &chunk);
        out.insert(out.end(), produced, produced + chunk);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the stream's end mean the entry is not what the build wrote.
            if (available_in != 0) {
                return std::nullopt;
            }
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: // all input given: the stream is truncated
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return std::nullopt;
        }
    }
}

} // namespace kestrix::assets
