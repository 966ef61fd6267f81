/*
 * Fetches a release manifest from the release server and decodes it strictly into a
 * ReleaseManifest. fetch_manifest builds the query URL, awaits one HttpClient fetch and turns
 * transport errors and statuses into ReleaseError alternatives before it hands a 200 body to
 * decode_manifest. decode_manifest gives SHAPE to read_record with a lambda that stores each value
 * by its index in KEYS. Text fields go through take_text and the bounded_* checks, which trim
 * Unicode white space and count scalar values against each field's limit. A FieldError becomes the
 * reader's string error through field_error_to_json.
 */
#include "manifest.hpp"

#include "http.hpp"
#include "native/install/client_id.hpp"
#include "strict_json.hpp"

#include <fmt/format.h>

#include <array>

namespace kestrix::net {

namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence that starts with this byte (1 for stray bytes, so that broken
// text still advances).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) {
        return 4;
    }
    if (lead >= 0xE0 && lead < 0xF0) {
        return 3;
    }
    if (lead >= 0xC0 && lead < 0xE0) {
        return 2;
    }
    // Continuation bytes 0x80 to 0xBF, and 0xF8 to 0xFF, also land here as one-byte units.
    return 1;
}

// Puts together the payload bits of `len` bytes starting at `at`; the caller makes sure those
// bytes lie inside `text`. For example, E2 80 A8 gives (0x2 << 12) | (0x00 << 6) | 0x28 = 0x2028,
// which is_white_space accepts.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t len) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (len) {
    case 2:
        return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    case 4:
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
               (byte(3) & 0x3F);
    default:
        return byte(0);
    }
}

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

std::string_view trim_unicode(std::string_view text) {
    // Leading.
    while (!text.empty()) {
        std::size_t len = sequence_length(static_cast<unsigned char>(text[0]));
        // A lead byte that announces more bytes than are left ends the trim, so decode_at never
        // reads past the view.
        if (len > text.size() || !is_white_space(decode_at(text, 0, len))) {
            break;
        }
        text.remove_prefix(len);
    }
    // Trailing: step back to the start of the last character.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes to reach the byte that should lead the
        // last character.
        while (start > 0 && text.size() - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        std::size_t len = text.size() - start;
        // If that lead announces a different length, the tail is not one whole character and
        // trimming stops. For example, with "a\xC2\xA0" start moves from 2 to 1, len is 2, 0xC2
        // announces 2, the value is 0xA0, and those two bytes are removed.
        if (sequence_length(static_cast<unsigned char>(text[start])) != len ||
            !is_white_space(decode_at(text, start, len))) {
            break;
        }
        text.remove_suffix(len);
    }
    return text;
}

// Counts each byte that is not a continuation, so valid UTF-8 gives its code point count and a
// stray byte counts as one.
std::size_t count_scalars(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        count += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
    }
    return count;
}

// A key's position here is the index that read_record passes to `take` in decode_manifest.
constexpr std::array<std::string_view, 8> KEYS{"version",     "min_version",  "killed",
                                               "rollout_pct", "artifact_url", "size_bytes",
                                               "sha256",      "signature"};
// Parallel to KEYS: min_version alone may be absent, and it then keeps its default of nothing.
constexpr std::array<bool, 8> REQUIRED{true, false, true, true, true, true, true, true};
constexpr RecordShape SHAPE{"struct ReleaseManifest", KEYS, REQUIRED, 8};

// Converts the scalar to a string, applies `bounded`, and writes `into` only when both succeed. It
// returns the error message, or nullopt on success.
std::optional<std::string>
take_text(std::string& into, JsonScalar&& value,
          Expected<std::string, FieldError> (*bounded)(std::string_view)) {
    auto text = as_string(std::move(value));
    if (!text) {
        return std::move(text).error();
    }
    auto checked = bounded(*text);
    if (!checked) {
        return field_error_to_json(checked.error());
    }
    into = std::move(*checked);
    return std::nullopt;
}

} // namespace

// For example, TooLong{"link target", 128, 130} reads "link target is 130 characters, limit is
// 128".
std::string FieldError::message() const {
    if (const auto* e = std::get_if<Empty>(&value)) {
        return fmt::format("{} is empty", e->label);
    }
    const auto& t = std::get<TooLong>(value);
    return fmt::format("{} is {} characters, limit is {}", t.label, t.count, t.limit);
}

Expected<std::string, FieldError> bounded_text(std::string_view text, std::string_view label,
                                               std::size_t limit) {
    // Limits count the trimmed text, so a version of 60 characters padded with spaces passes the
    // 64 limit.
    std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) {
        return unexpected(FieldError{FieldError::Empty{label}});
    }
    // 31 bytes hold at most 31 characters, below every limit.
    if (trimmed.size() > 31) {
        std::size_t count = count_scalars(trimmed);
        if (count > limit) {
            return unexpected(FieldError{FieldError::TooLong{label, limit, count}});
        }
    }
    // An 80-byte version made of 40 two-byte characters counts 40 scalars and passes; 70 ASCII
    // letters count 70 and fail.
    return std::string(trimmed);
}

Expected<std::string, FieldError> bounded_release_version(std::string_view text) {
    return bounded_text(text, "release version", RELEASE_VERSION_LIMIT);
}
Expected<std::string, FieldError> bounded_link_target(std::string_view text) {
    return bounded_text(text, "link target", LINK_TARGET_LIMIT);
}
Expected<std::string, FieldError> bounded_artifact_digest(std::string_view text) {
    return bounded_text(text, "artifact digest", ARTIFACT_DIGEST_LIMIT);
}
Expected<std::string, FieldError> bounded_artifact_signature(std::string_view text) {
    return bounded_text(text, "artifact signature", ARTIFACT_SIGNATURE_LIMIT);
}

std::string field_error_to_json(const FieldError& error) {
    return error.message();
}

Expected<ReleaseManifest, std::string> decode_manifest(std::string_view body) {
    ReleaseManifest m;
    auto take = [&m](std::size_t index, JsonScalar&& value) -> std::optional<std::string> {
        switch (index) {
        case 0:
            return take_text(m.version, std::move(value), bounded_release_version);
        case 1:
            // A JSON null clears min_version, the same as the key being absent.
            if (std::holds_alternative<std::nullptr_t>(value)) {
                m.min_version.reset();
                return std::nullopt;
            }
            return take_text(m.min_version.emplace(), std::move(value), bounded_release_version);
        case 2: {
            auto b = as_bool(value);
            if (!b) {
                return b.error();
            }
            m.killed = *b;
            return std::nullopt;
        }
        case 3: {
            // The range passed keeps the cast below exact: 40000 is refused by as_integer and
            // never narrowed.
            auto i = as_integer(value, INT16_MIN, INT16_MAX, "i16");
            if (!i) {
                return i.error();
            }
            m.rollout_pct = static_cast<std::int16_t>(*i);
            return std::nullopt;
        }
        case 4:
            return take_text(m.artifact_url, std::move(value), bounded_link_target);
        case 5: {
            auto i = as_integer(value, INT64_MIN, INT64_MAX, "i64");
            if (!i) {
                return i.error();
            }
            m.size_bytes = *i;
            return std::nullopt;
        }
        case 6:
            return take_text(m.sha256, std::move(value), bounded_artifact_digest);
        // Index 7, the signature, is the last of the eight keys.
        default:
            return take_text(m.signature, std::move(value), bounded_artifact_signature);
        }
    };
    auto read = read_record(body, SHAPE, take);
    if (!read) {
        // The reader's message is passed on unchanged, and fetch_manifest wraps it.
        return unexpected(std::move(read).error());
    }
    return m;
}

asio::awaitable<Release<ReleaseManifest>> fetch_manifest(Network network, std::string app) {
    std::string url = fmt::format("{}/api/release/manifest?app={}&channel={}&os={}",
                                  network.parties.release_server, app, RELEASE_CHANNEL, OS_TAG);
    // The client id is appended only when install::client_id yields one.
    if (auto client = install::client_id()) {
        url += "&client=" + *client;
    }
    HttpClient client(network.transfers, network.parties.ca_file);
    // `stopped` lives until the coroutine returns, so a stop during the fetch calls
    // client.abandon().
    const auto stopped = shell::StopSignal::watch(network.stop, [&client] { client.abandon(); });
    auto answer = co_await client.fetch(Request::get(url));
    if (!answer) {
        const HttpError& e = answer.error();
        // Body means the head arrived but the body failed, which makes the answer undecodable. Any
        // other HTTP error leaves the server unreachable.
        if (e.kind == HttpError::Kind::Body) {
            co_return unexpected(ReleaseError::Undecodable{e.message()});
        }
        co_return unexpected(ReleaseError::Unreachable{e.message()});
    }
    if (answer->status == 404) {
        co_return unexpected(ReleaseError::NothingPublished{});
    }
    if (answer->status != 200) {
        co_return unexpected(ReleaseError::Answered{answer->status});
    }
    auto manifest = decode_manifest(answer->body);
    if (!manifest) {
        // Wrapping the error as a Decode HttpError with the answer's URL gives the message the
        // same form as the transport's messages.
        HttpError e{HttpError::Kind::Decode, answer->url, std::move(manifest).error()};
        co_return unexpected(ReleaseError::Undecodable{e.message()});
    }
    co_return std::move(*manifest);
}

} // namespace kestrix::net
