#pragma once
// The error values of the release, download, verification, install and launch steps. Each
// variant has one fixed message; commands put the message into their refusal and log fields
// carry it as `error`. A message is always valid UTF-8: any ill-formed bytes that a path or a
// system text brings along become U+FFFD.
#include "base/expected.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <variant>

namespace kestrix {

// The kind of a failed integer conversion, shown by its standard text.
enum class IntErrorKind { Empty, InvalidDigit, PosOverflow, NegOverflow, Zero };
std::string_view int_error_text(IntErrorKind kind);

struct ConfigError {
    struct NoInstallRoot {};
    struct OwnFileUnnamed {
        std::string error;
    };
    struct PubkeyCorrupt {
        std::string pair;
        IntErrorKind kind;
    };
    using Variant = std::variant<NoInstallRoot, OwnFileUnnamed, PubkeyCorrupt>;

    Variant value;

    template <class V> ConfigError(V v) : value(std::move(v)) {}
    template <class V> bool is() const { return std::holds_alternative<V>(value); }
    std::string message() const;
};

struct ReleaseError {
    struct Config {
        ConfigError error;
    };
    struct Unreachable {
        std::string detail;
    };
    struct Answered {
        std::uint16_t status;
    };
    struct Undecodable {
        std::string detail;
    };
    struct NothingPublished {};
    struct SizeOutOfRange {
        IntErrorKind kind;
    };
    struct SizeMismatch {
        std::uint64_t manifest;
        std::uint64_t downloaded;
    };
    struct DigestMismatch {
        std::string manifest;
        std::string download;
    };
    struct BadSignature {
        std::string detail;
    };
    struct InstallFailed {
        std::string detail;
    };
    struct NoFallback {
        std::string detail;
    };
    struct UnknownCompanion {
        std::string id;
    };
    using Variant = std::variant<Config, Unreachable, Answered, Undecodable, NothingPublished,
                                 SizeOutOfRange, SizeMismatch, DigestMismatch, BadSignature,
                                 InstallFailed, NoFallback, UnknownCompanion>;

    Variant value;

    template <class V> ReleaseError(V v) : value(std::move(v)) {}
    ReleaseError(ConfigError e) : value(Config{std::move(e)}) {}

    template <class V> bool is() const { return std::holds_alternative<V>(value); }
    template <class V> const V* get_if() const { return std::get_if<V>(&value); }
    std::string message() const;
};

template <class T> using Release = Expected<T, ReleaseError>;

inline Unexpected<ReleaseError> install_failed(std::string detail) {
    return {ReleaseError::InstallFailed{std::move(detail)}};
}

} // namespace kestrix

// Formatted, an error shows its message, never its structure.
template <> struct fmt::formatter<kestrix::ConfigError> : fmt::formatter<std::string_view> {
    auto format(const kestrix::ConfigError& e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
template <> struct fmt::formatter<kestrix::ReleaseError> : fmt::formatter<std::string_view> {
    auto format(const kestrix::ReleaseError& e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
