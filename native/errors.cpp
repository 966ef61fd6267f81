/*
 * Produces the text for each integer-parse kind and for every ConfigError and ReleaseError
 * alternative. Both message functions use std::visit with an Overload of one lambda per
 * alternative, so an alternative left without a lambda does not compile. Each result passes
 * through utf8::repair. A ReleaseError holding a Config reuses ConfigError::message, so that text
 * is repaired twice.
 */
#include "errors.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>

namespace kestrix {

namespace {
// Inherits every lambda's call operator, so overload resolution picks one per alternative. The
// deduction guide lets Overload{…} be written without template arguments.
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;
} // namespace

// Every enumerator returns inside the switch. The text after it answers only a value outside the
// named enumerators, such as one cast from an integer.
std::string_view int_error_text(IntErrorKind kind) {
    switch (kind) {
    case IntErrorKind::Empty:
        return "cannot parse integer from empty string";
    case IntErrorKind::InvalidDigit:
        return "invalid digit found in string";
    case IntErrorKind::PosOverflow:
        return "number too large to fit in target type";
    case IntErrorKind::NegOverflow:
        return "number too small to fit in target type";
    case IntErrorKind::Zero:
        return "number would be zero for non-zero type";
    }
    return "invalid integer";
}

// Messages reach the page, whose bridge carries only UTF-8; a path or a system text may hold
// any bytes (a Latin-1 home folder, say).
std::string ConfigError::message() const {
    // Repair runs over the whole formatted string, literal text and inserted fields alike.
    return utf8::repair(std::visit(
        Overload{
            [](const NoInstallRoot&) {
                return std::string("no install root: the user profile directory is unset");
            },
            [](const OwnFileUnnamed& e) {
                return fmt::format("this launcher cannot name its own file: {}", e.error);
            },
            [](const PubkeyCorrupt& e) {
                // Example: PubkeyCorrupt{"ab", InvalidDigit} gives "baked release pubkey is
                // corrupt at `ab`: invalid digit found in string".
                return fmt::format("baked release pubkey is corrupt at `{}`: {}", e.pair,
                                   int_error_text(e.kind));
            },
        },
        value));
}

std::string ReleaseError::message() const {
    return utf8::repair(std::visit(
        Overload{
            [](const Config& e) { return fmt::format("configuration: {}", e.error.message()); },
            [](const Unreachable& e) {
                return fmt::format("the release server is unreachable: {}", e.detail);
            },
            [](const Answered& e) {
                return fmt::format("the release server answered {}", e.status);
            },
            [](const Undecodable& e) {
                return fmt::format("the manifest would not decode: {}", e.detail);
            },
            [](const NothingPublished&) {
                return std::string("nothing is published for this app and channel yet");
            },
            [](const SizeOutOfRange& e) {
                return fmt::format("manifest size does not fit this platform: {}",
                                   int_error_text(e.kind));
            },
            [](const SizeMismatch& e) {
                // The downloaded size comes first, opposite to the field order.
                // SizeMismatch{manifest 10, downloaded 8} gives "downloaded size 8 does not match
                // the manifest's 10".
                return fmt::format("downloaded size {} does not match the manifest's {}",
                                   e.downloaded, e.manifest);
            },
            [](const DigestMismatch& e) {
                return fmt::format("sha256 mismatch: manifest {}, download {}", e.manifest,
                                   e.download);
            },
            [](const BadSignature& e) {
                return fmt::format("the payload signature does not verify: {}", e.detail);
            },
            [](const InstallFailed& e) { return fmt::format("install failed: {}", e.detail); },
            [](const NoFallback& e) {
                // The detail opens the sentence, so it should read as a clause about what failed.
                return fmt::format("{} and no previous version exists to fall back to", e.detail);
            },
            [](const UnknownCompanion& e) {
                return fmt::format("`{}` is not a companion this launcher knows", e.id);
            },
        },
        value));
}

} // namespace kestrix
