/*
 * Pins the text of each release error variant, checked both through message() and through fmt
 * formatting, which must agree. The table covers configuration sub-errors and server, decoding,
 * size, digest, signature, install and fallback failures. It also covers empty and space-padded
 * companion ids and reversed size pairs. It includes invalid UTF-8 input, which comes out with
 * each bad byte replaced by the U+FFFD sequence EF BF BD.
 */
#include "native/errors.hpp"

#include <gtest/gtest.h>

namespace kestrix {
namespace {

using E = ReleaseError;

// ConfigError values convert to ReleaseError and gain the "configuration: " prefix. IntErrorKind
// values render as fixed phrases such as "invalid digit found in string".
TEST(ReleaseErrorTest, EveryVariantHasItsMessage) {
    // SizeMismatch takes the manifest's size first and the download's second, so {900, 901} reads
    // as downloaded 901 against the manifest's 900. NoFallback's text is its reason followed by a
    // fixed tail, so an empty reason leaves the message starting with a space.
    const std::vector<std::pair<ReleaseError, std::string>> cases = {
        {ConfigError{ConfigError::NoInstallRoot{}},
         "configuration: no install root: the user profile directory is unset"},
        {ConfigError{ConfigError::OwnFileUnnamed{"No such file or directory"}},
         "configuration: this launcher cannot name its own file: No such file or directory"},
        {ConfigError{ConfigError::PubkeyCorrupt{"zz", IntErrorKind::InvalidDigit}},
         "configuration: baked release pubkey is corrupt at `zz`: invalid digit found in string"},
        {E::Unreachable{"error sending request for url (https://x/)"},
         "the release server is unreachable: error sending request for url (https://x/)"},
        {E::Answered{503}, "the release server answered 503"},
        {E::Undecodable{"missing field `version`"},
         "the manifest would not decode: missing field `version`"},
        {E::NothingPublished{}, "nothing is published for this app and channel yet"},
        {E::SizeOutOfRange{IntErrorKind::NegOverflow},
         "manifest size does not fit this platform: number too small to fit in target type"},
        {E::SizeMismatch{900, 901}, "downloaded size 901 does not match the manifest's 900"},
        {E::DigestMismatch{"aa", "bb"}, "sha256 mismatch: manifest aa, download bb"},
        {E::BadSignature{"Verification equation was not satisfied"},
         "the payload signature does not verify: Verification equation was not satisfied"},
        {E::InstallFailed{"cannot write /x: Permission denied"},
         "install failed: cannot write /x: Permission denied"},
        {E::NoFallback{"the fresh version failed its first run"},
         "the fresh version failed its first run and no previous version exists to fall back to"},
        {E::UnknownCompanion{""}, "`` is not a companion this launcher knows"},
        {E::UnknownCompanion{"orlune "}, "`orlune ` is not a companion this launcher knows"},
        {E::Answered{500}, "the release server answered 500"},
        {E::SizeMismatch{12, 10}, "downloaded size 10 does not match the manifest's 12"},
        {E::NoFallback{""}, " and no previous version exists to fall back to"},
        // A path from a Latin-1 home folder, and a system text in another encoding: the
        // message is valid UTF-8 all the same.
        {E::InstallFailed{"cannot read /home/caf\xE9/Skarnet/current.txt: Is a directory"},
         "install failed: cannot read /home/caf\xEF\xBF\xBD/Skarnet/current.txt: Is a directory"},
        {ConfigError{ConfigError::OwnFileUnnamed{"Fichier introuvable \xE0 /proc"}},
         "configuration: this launcher cannot name its own file: Fichier introuvable \xEF\xBF\xBD "
         "/proc"},
    };
    for (const auto& [error, message] : cases) {
        // Each case is checked through both paths, so the fmt formatter and message() cannot give
        // different texts without a failure here.
        EXPECT_EQ(error.message(), message);
        EXPECT_EQ(fmt::format("{}", error), message);
    }
}

} // namespace
} // namespace kestrix
