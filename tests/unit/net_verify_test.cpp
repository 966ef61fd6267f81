/*
 * Tests payload verification against a release manifest. The cases pin down the order of the
 * checks (size, digest, key, signature text, then the signature itself) and the message each one
 * gives. A payload hashed in pieces, as a download would hash it, must be judged exactly like the
 * same bytes hashed whole. Streamed digests kept in a Payload are used when they fit the bytes,
 * the key and the signature, and are taken again otherwise. Release-key decoding and signed_by are
 * checked on their own. Public Ed25519 vector files under KESTRIX_TEST_DATA are run through the
 * full check with size and digest made to match.
 */
#include "native/net/verify.hpp"
#include "support/signing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace kestrix::net {
namespace {

using testing::bytes_of;
using testing::from_hex;
using testing::sha256_hex;
using testing::to_hex;

// Sixty-four hex characters put in place of a signature's second half in the "S equal to L" cases;
// the verifier answers them with HIGH_S.
const std::string L_HEX = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
// Detail texts, each appended to bad()'s prefix to form a full verification message.
const std::string EQUATION = "signature error: Verification equation was not satisfied";
const std::string HIGH_S = "signature error: Cannot use scalar with high-bit set";
const std::string NO_POINT = "signature error: Cannot decompress Edwards point";

// Copies at most the first 32 decoded bytes into a zero-filled key, so short hex gives a key
// padded with zeros and long hex is cut; judge checks the length separately for this reason.
PublicKey key_of(std::string_view hex) {
    auto bytes = from_hex(hex);
    PublicKey key{};
    std::copy_n(bytes.begin(), std::min<std::size_t>(32, bytes.size()), key.begin());
    return key;
}

// The manifest's size and sha256 match the payload, so only the signature, or whatever a case
// changes afterwards, can fail.
ReleaseManifest manifest_for(std::span<const std::uint8_t> payload, std::string signature) {
    ReleaseManifest m;
    m.version = "1.0.0";
    m.artifact_url = "https://releases.example/a.exe";
    m.size_bytes = static_cast<std::int64_t>(payload.size());
    m.sha256 = sha256_hex(payload);
    m.signature = std::move(signature);
    return m;
}

// Flattens a result to "ok" or its error message so whole and streamed verification can be
// compared as strings.
std::string message_of(const Release<void>& result) {
    return result ? "ok" : result.error().message();
}

// The payload as a download holds it: appended in uneven pieces to a buffer reserved once,
// hashed behind as it grows, for the signature the download would follow under this key.
Payload downloaded(const PublicKey& key, const ReleaseManifest& m,
                   std::span<const std::uint8_t> payload) {
    Payload held;
    // Passing the full size to reserve and to every append lets the buffer be sized once; each
    // call is expected to succeed.
    EXPECT_TRUE(held.reserve(payload.size()));
    StreamedDigest digest(signed_by(to_hex(key), m), StreamedDigest::Run::Behind);
    // Piece sizes grow as 1, 4, 13, 40, ... and the last is clipped to what remains: the 21-byte
    // payload of the ordering test arrives as 1, 4, 13 and then 3 bytes.
    for (std::size_t at = 0, n = 1; at < payload.size(); at += n, n = n * 3 + 1) {
        n = std::min(n, payload.size() - at);
        EXPECT_TRUE(held.append(payload.subspan(at, n), payload.size()));
        // After every append the digest is handed the whole buffer held so far, not just the new
        // piece.
        digest.take(held.bytes());
    }
    // The finished digests are stored on the payload, where verify_payload can take them instead
    // of hashing again.
    held.keep_digests(digest.finish());
    return held;
}

// "ok", or the message of the error the verification ends with. The hashes streamed as the
// payload arrives must lead to the same result as hashing it whole.
std::string outcome(const PublicKey& key, const ReleaseManifest& m,
                    std::span<const std::uint8_t> payload) {
    // The whole-buffer result is the one returned; the streamed run only has to agree with it.
    const std::string whole = message_of(verify_payload(key, m, payload));
    EXPECT_EQ(message_of(verify_payload(key, m, downloaded(key, m, payload))), whole)
        << "streamed, for " << m.signature;
    return whole;
}

// Full message for a failure in the signature check itself, as opposed to size or digest failures.
std::string bad(std::string_view detail) {
    return "the payload signature does not verify: " + std::string(detail);
}

TEST(VerifyPayloadTest, ChecksRunInOrderWithTheirMessages) {
    const testing::Signer signer;
    const testing::Signer stranger;
    const PublicKey key = signer.public_key();
    // A zero-filled key beginning with byte 02, which the cases expect to fail with NO_POINT; used
    // where an earlier check must fail before the key is looked at.
    const PublicKey no_point = key_of("02" + std::string(62, '0'));
    const std::string text = "the installer's bytes";
    const auto payload = bytes_of(text);
    const std::string good = signer.sign_hex(payload);
    const std::string digest = sha256_hex(payload);
    std::string upper_digest = digest;
    std::transform(upper_digest.begin(), upper_digest.end(), upper_digest.begin(), ::toupper);
    std::string upper_sig = good;
    std::transform(upper_sig.begin(), upper_sig.end(), upper_sig.begin(), ::toupper);
    const std::string longer = text + "!";
    // Keeps R, the first 64 characters, and replaces S with L_HEX.
    const std::string high_s = good.substr(0, 64) + L_HEX;
    std::string top_bit_s = good;
    top_bit_s[126] = 'f'; // the last byte of S above 0x7f
    // The payload size in decimal, as it appears in the size mismatch messages.
    const std::string n = std::to_string(payload.size());

    struct Case {
        const char* name;
        std::function<void(ReleaseManifest&)> change;
        std::string expected;
        PublicKey key;
        std::span<const std::uint8_t> data;
    };
    auto with_sig = [](std::string s) { return [s](ReleaseManifest& m) { m.signature = s; }; };
    const auto keep = [](ReleaseManifest&) {};
    // Each case starts from a manifest that verifies and changes one thing; several also pass a
    // bad key or signature to show that an earlier check reports first.
    const std::vector<Case> cases = {
        {"verified", keep, "ok", key, payload},
        {"upper-case signature hex is read", with_sig(upper_sig), "ok", key, payload},
        {"negative size before anything else",
         [&](ReleaseManifest& m) {
             // A negative size fails before the digest, the signature text or the no_point key are
             // considered, with the conversion error as detail.
             m.size_bytes = -1;
             m.sha256 = "x";
             m.signature = "bad";
         },
         "manifest size does not fit this platform: number too small to fit in target type",
         no_point, payload},
        {"one byte more than announced, signature wrong too",
         [](ReleaseManifest& m) { m.signature = "bad"; },
         "downloaded size " + std::to_string(payload.size() + 1) +
             " does not match the manifest's " + n,
         key, bytes_of(longer)},
        {"one byte fewer", [&](ReleaseManifest& m) { m.size_bytes += 1; },
         "downloaded size " + n + " does not match the manifest's " +
             std::to_string(payload.size() + 1),
         key, payload},
        {"digest in upper case does not fold", [&](ReleaseManifest& m) { m.sha256 = upper_digest; },
         "sha256 mismatch: manifest " + upper_digest + ", download " + digest, key, payload},
        {"digest before the key", [&](ReleaseManifest& m) { m.sha256 = std::string(64, '0'); },
         "sha256 mismatch: manifest " + std::string(64, '0') + ", download " + digest, no_point,
         payload},
        {"key before the signature text", with_sig("zz"), bad(NO_POINT), no_point, payload},
        {"130 characters", with_sig(good + "00"), bad("expected 128 hex chars, found 130"), key,
         payload},
        {"127 characters", with_sig(good.substr(1)), bad("expected 128 hex chars, found 127"), key,
         payload},
        {"empty signature", with_sig(""), bad("expected 128 hex chars, found 0"), key, payload},
        {"a plus sign", with_sig("+" + good.substr(1)),
         bad("`+" + good.substr(1, 1) + "` is not hex: invalid digit found in string"), key,
         payload},
        {"a space in the last pair", with_sig(good.substr(0, 127) + " "),
         bad("`" + good.substr(126, 1) + " ` is not hex: invalid digit found in string"), key,
         payload},
        {"a letter g, first bad pair is quoted",
         with_sig(good.substr(0, 10) + "g" + good.substr(11, 20) + "x" + good.substr(32)),
         bad("`g" + good.substr(11, 1) + "` is not hex: invalid digit found in string"), key,
         payload},
        {"a two-byte character as one pair", with_sig("\xc3\xa9" + good.substr(2)),
         bad("`\xc3\xa9` is not hex: invalid digit found in string"), key, payload},
        {"a pair that splits a character", with_sig("a\xc3\xa9" + good.substr(3)),
         bad("the pair at byte 0 splits a character: invalid digit found in string"), key, payload},
        {"S equal to L", with_sig(high_s), bad(HIGH_S), key, payload},
        {"S with its top bit set", with_sig(top_bit_s), bad(HIGH_S), key, payload},
        {"signature by another key", with_sig(stranger.sign_hex(payload)), bad(EQUATION), key,
         payload},
        {"signature over the digest instead of the payload",
         with_sig(signer.sign_hex(from_hex(digest))), bad(EQUATION), key, payload},
        {"all-zero signature", with_sig(std::string(128, '0')), bad(EQUATION), key, payload},
    };
    // Every case builds its manifest afresh from the good one, so one case's change cannot leak
    // into the next.
    for (const auto& c : cases) {
        ReleaseManifest m = manifest_for(payload, good);
        c.change(m);
        EXPECT_EQ(outcome(c.key, m, c.data), c.expected) << c.name;
    }
}

TEST(VerifyPayloadTest, EmptyPayloadIsJudgedLikeAnyOther) {
    const testing::Signer signer;
    const std::span<const std::uint8_t> empty;
    // The signature is over zero bytes; an empty payload goes through size, digest and signature
    // like any other.
    ReleaseManifest m = manifest_for(empty, signer.sign_hex(empty));
    // Pins the digest of no bytes, showing sha256_hex takes an empty span.
    EXPECT_EQ(m.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(outcome(signer.public_key(), m, empty), "ok");
    // A valid signature over other bytes must still fail the equation on the empty payload.
    m.signature = signer.sign_hex(bytes_of("x"));
    EXPECT_EQ(outcome(signer.public_key(), m, empty), bad(EQUATION));
}

TEST(VerifyPayloadTest, ErrorsAreTheirVariants) {
    const testing::Signer signer;
    const auto payload = bytes_of("abc");
    ReleaseManifest m = manifest_for(payload, signer.sign_hex(payload));
    // A negative size maps to the SizeOutOfRange variant, not to a size mismatch.
    m.size_bytes = -5;
    auto negative = verify_payload(signer.public_key(), m, payload);
    ASSERT_FALSE(negative);
    ASSERT_TRUE(negative.error().is<ReleaseError::SizeOutOfRange>());
    // Announces 2 bytes against 3 downloaded; the variant carries both numbers.
    m.size_bytes = 2;
    auto mismatch = verify_payload(signer.public_key(), m, payload);
    ASSERT_FALSE(mismatch);
    const auto* sizes = mismatch.error().get_if<ReleaseError::SizeMismatch>();
    ASSERT_NE(sizes, nullptr);
    EXPECT_EQ(sizes->manifest, 2u);
    EXPECT_EQ(sizes->downloaded, 3u);
}

TEST(VerifyPayloadTest, TheStreamedHashesAreTheOnesJudged) {
    const testing::Signer signer;
    const testing::Signer stranger;
    const PublicKey key = signer.public_key();
    const std::string text = "the companion's bytes, hashed as they came";
    const auto payload = bytes_of(text);
    const ReleaseManifest m = manifest_for(payload, signer.sign_hex(payload));
    const std::string digest = sha256_hex(payload);

    struct Case {
        const char* name;
        std::function<void(PayloadDigests&)> change;
        std::string expected;
    };
    // Zero bytes written over streamed hashes show which of them the verifier actually reads: a
    // zero digest surfaces in the mismatch message, a zero k fails the equation.
    const ed25519::Bytes32 zeros{};
    const std::vector<Case> cases = {
        {"as streamed", [](PayloadDigests&) {}, "ok"},
        {"the streamed digest is compared", [&](PayloadDigests& d) { d.sha256 = zeros; },
         "sha256 mismatch: manifest " + digest + ", download " + std::string(64, '0')},
        {"the streamed challenge is solved", [&](PayloadDigests& d) { d.challenge->k = zeros; },
         bad(EQUATION)},
        // Hashes that do not belong to these bytes, this R or this key are taken again.
        {"hashes of fewer bytes",
         [&](PayloadDigests& d) {
             // Hashes of one byte fewer than the payload cannot be for it; zeroing them too shows
             // they are not used.
             d.length -= 1;
             d.sha256 = zeros;
             d.challenge->k = zeros;
         },
         "ok"},
        {"a challenge for another R",
         [&](PayloadDigests& d) {
             // Flipping one bit of r makes the challenge belong to another R.
             d.challenge->r[0] ^= 1;
             d.challenge->k = zeros;
         },
         "ok"},
        {"a challenge for another key",
         [&](PayloadDigests& d) {
             // A challenge under the stranger's key does not match the key being verified.
             d.challenge->key = stranger.public_key();
             d.challenge->k = zeros;
         },
         "ok"},
        {"a digest that failed", [](PayloadDigests& d) { d.sha256.reset(); }, "ok"},
        {"a challenge that failed", [](PayloadDigests& d) { d.challenge->k.reset(); }, "ok"},
        {"no challenge", [](PayloadDigests& d) { d.challenge.reset(); }, "ok"},
    };
    // Each case gets a fresh download, copies its digests, changes the copy and stores it back
    // before verifying.
    for (const auto& c : cases) {
        Payload held = downloaded(key, m, payload);
        // The download must have produced digests and a challenge, or the changes below would test
        // nothing.
        ASSERT_TRUE(held.digests()) << c.name;
        ASSERT_TRUE(held.digests()->challenge) << c.name;
        PayloadDigests changed = *held.digests();
        c.change(changed);
        held.keep_digests(changed);
        EXPECT_EQ(message_of(verify_payload(key, m, held)), c.expected) << c.name;
    }
}

TEST(VerifyPayloadTest, OnlyASignatureThatReachesItsHashIsFollowed) {
    const testing::Signer signer;
    const PublicKey key = signer.public_key();
    const auto payload = bytes_of("abc");
    const std::string good = signer.sign_hex(payload);
    std::string upper = good;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    struct Case {
        const char* name;
        std::string key_hex;
        std::string signature;
        bool followed;
    };
    const std::vector<Case> cases = {
        {"well-formed", to_hex(key), good, true},
        {"upper-case hex", to_hex(key), upper, true},
        {"127 characters", to_hex(key), good.substr(1), false},
        {"not hex", to_hex(key), "g" + good.substr(1), false},
        {"S equal to L", to_hex(key), good.substr(0, 64) + L_HEX, false},
        {"a key text that does not read", "zz" + to_hex(key).substr(2), good, false},
        {"a key that is no point", "02" + std::string(62, '0'), good, false},
    };
    for (const auto& c : cases) {
        // signed_by yields a value only when the signature text reads, S passes the scalar check
        // and the key text reads as a point; otherwise nothing is followed.
        const auto by = signed_by(c.key_hex, manifest_for(payload, c.signature));
        ASSERT_EQ(by.has_value(), c.followed) << c.name;
        if (by) {
            // A followed signature holds the decoded bytes, which print back in lower case even
            // when read from upper-case text.
            EXPECT_EQ(to_hex(by->signature), good) << c.name;
            EXPECT_EQ(by->key, key) << c.name;
        }
    }
}

TEST(DecodeReleaseKeyTest, PairsFromTheLeft) {
    const std::string good = "0b6190d8897bd9318be456904c8d45601711b290e480bcf96a2621be27bc2943";
    // A well-formed key decodes and prints back unchanged; upper-case text decodes to the same
    // bytes.
    auto key = decode_release_key(good);
    ASSERT_TRUE(key);
    EXPECT_EQ(to_hex(*key), good);
    std::string upper = good;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    ASSERT_TRUE(decode_release_key(upper));
    EXPECT_EQ(to_hex(*decode_release_key(upper)), good);

    const std::string prefix = "configuration: baked release pubkey is corrupt at `";
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"zz" + good.substr(2), prefix + "zz`: invalid digit found in string"},
        {good.substr(0, 10) + "+1" + good.substr(12),
         prefix + "+1`: invalid digit found in string"},
        {good.substr(0, 62) + "-1", prefix + "-1`: invalid digit found in string"},
        {good.substr(0, 63), prefix + "4`: invalid digit found in string"},
        {good.substr(0, 62), prefix + "`: cannot parse integer from empty string"},
        {"", prefix + "`: cannot parse integer from empty string"},
        {good + "00", prefix + "00`: invalid digit found in string"},
    };
    // Each bad text must fail as a Config error wrapping PubkeyCorrupt. The quoted text is where
    // reading by pairs from the left stopped: the lone last character for 63 characters, nothing
    // for 62 characters or an empty string, and the two extra characters for 66.
    for (const auto& c : cases) {
        auto result = decode_release_key(c.text);
        ASSERT_FALSE(result) << c.text;
        const auto* config = result.error().get_if<ReleaseError::Config>();
        ASSERT_NE(config, nullptr) << c.text;
        EXPECT_TRUE(config->error.is<ConfigError::PubkeyCorrupt>());
        EXPECT_EQ(result.error().message(), c.message) << c.text;
    }
}

// ---- public vectors -------------------------------------------------------------------------

std::string read_file(const std::string& name) {
    // An unopened file only records a failure and yields an empty string.
    std::ifstream in(std::string(KESTRIX_TEST_DATA) + "/ed25519/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

nlohmann::json read_json(const std::string& name) {
    return nlohmann::json::parse(read_file(name));
}

// Runs one vector through the whole check, with size and digest made to match.
std::string judge(std::string_view key_hex, std::span<const std::uint8_t> message,
                  std::string signature_hex) {
    const auto key_bytes = from_hex(key_hex);
    // Checked here because key_of would silently pad or cut a key of the wrong length.
    EXPECT_EQ(key_bytes.size(), 32u) << key_hex;
    return outcome(key_of(key_hex), manifest_for(message, std::move(signature_hex)), message);
}

TEST(PublicVectorsTest, Rfc8032) {
    std::istringstream lines(read_file("rfc8032-section-7.1.txt"));
    struct Vector {
        std::string key, message, signature;
        std::size_t length = 0;
    };
    std::vector<Vector> vectors;
    // section points at the field of the current vector that hex lines are added to, or is null
    // between fields.
    std::string line, *section = nullptr;
    while (std::getline(lines, line)) {
        // Strips a carriage return so that lines with CRLF endings compare equal to the labels.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A line starting with three spaces and "-----TEST" opens a new vector and ends any field
        // in progress.
        if (line.rfind("   -----TEST", 0) == 0) {
            vectors.emplace_back();
            section = nullptr;
        } else if (vectors.empty()) {
            // Text before the first vector is skipped.
            continue;
        } else if (line == "   PUBLIC KEY:") {
            section = &vectors.back().key;
        } else if (line.rfind("   MESSAGE (length ", 0) == 0) {
            // Column 19 is just past "   MESSAGE (length ", so stoul reads the digits of the byte
            // count and stops at what follows them.
            vectors.back().length = std::stoul(line.substr(19));
            section = &vectors.back().message;
        } else if (line == "   SIGNATURE:") {
            // Below this, indented lines made only of lower-case hex digits extend the current
            // field.
            section = &vectors.back().signature;
        } else if (line.rfind("   ", 0) == 0 && line.size() > 3 && section &&
                   line.find_first_not_of("0123456789abcdef", 3) == std::string::npos) {
            *section += line.substr(3);
        } else if (line.rfind("   ", 0) == 0 && line.find(':') != std::string::npos) {
            // Any other indented line with a colon is a label this parser does not use; ending the
            // field keeps its lines out of the previous one.
            section = nullptr;
        }
    }
    // The file must yield exactly five vectors.
    ASSERT_EQ(vectors.size(), 5u);
    for (const auto& v : vectors) {
        const auto message = from_hex(v.message);
        // The message length announced in each header must match the decoded hex.
        ASSERT_EQ(message.size(), v.length);
        ASSERT_EQ(v.signature.size(), 128u);
        EXPECT_EQ(judge(v.key, message, v.signature), "ok") << v.key;
    }
}

void check_wycheproof(const std::string& file) {
    const auto doc = read_json(file);
    std::size_t seen = 0;
    for (const auto& group : doc["testGroups"]) {
        // Groups carry the key under "publicKey" or under "key", depending on the file.
        const auto& key = group.contains("publicKey") ? group["publicKey"] : group["key"];
        for (const auto& t : group["tests"]) {
            ++seen;
            const auto message = from_hex(t["msg"].get<std::string>());
            const std::string verdict =
                judge(key["pk"].get<std::string>(), message, t["sig"].get<std::string>());
            // Any result other than "valid" must fail with the signature-verification prefix,
            // never at the size or digest checks.
            if (t["result"] == "valid") {
                EXPECT_EQ(verdict, "ok") << file << " tcId " << t["tcId"];
            } else {
                EXPECT_EQ(verdict.rfind("the payload signature does not verify: ", 0), 0u)
                    << file << " tcId " << t["tcId"] << ": " << verdict;
            }
        }
    }
    // Counting every test makes a group or test that the loop never reached fail the check.
    EXPECT_EQ(seen, doc["numberOfTests"].get<std::size_t>()) << file;
}

TEST(PublicVectorsTest, Wycheproof) {
    check_wycheproof("wycheproof-eddsa_test.json");
    check_wycheproof("wycheproof-v1-ed25519_test.json");
}

TEST(PublicVectorsTest, NoviEdgeCases) {
    const auto cases = read_json("novi-ed25519-cases.json");
    ASSERT_EQ(cases.size(), 12u);
    // Expected verdicts are matched to the file's twelve cases by position.
    const std::vector<std::string> expected = {
        "ok",        "ok",        "ok",          "ok",          bad(EQUATION), bad(EQUATION),
        bad(HIGH_S), bad(HIGH_S), bad(EQUATION), bad(EQUATION), bad(EQUATION), "ok"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto message = from_hex(c["message"].get<std::string>());
        EXPECT_EQ(
            judge(c["pub_key"].get<std::string>(), message, c["signature"].get<std::string>()),
            expected[i])
            << "case " << i;
    }
}

TEST(PublicVectorsTest, CctvCofactorlessVerdicts) {
    // Flags a vector may carry and still be accepted.
    const std::set<std::string> tolerated = {"low_order_A",           "low_order_R",
                                             "non_canonical_A",       "low_order_component_A",
                                             "low_order_component_R", "reencoded_k"};
    const auto vectors = read_json("cctv-ed25519vectors.json");
    ASSERT_EQ(vectors.size(), 914u);
    std::size_t passed = 0;
    for (const auto& v : vectors) {
        bool should_pass = true;
        for (const auto& flag : v["flags"]) {
            // A vector is expected to pass only if every flag it has is tolerated, so one with no
            // flags passes.
            should_pass = should_pass && tolerated.count(flag.get<std::string>()) > 0;
        }
        const std::string msg = v["msg"].get<std::string>();
        const std::string verdict =
            judge(v["key"].get<std::string>(), bytes_of(msg), v["sig"].get<std::string>());
        if (should_pass) {
            EXPECT_EQ(verdict, "ok") << "vector " << v["number"] << " " << v["flags"];
            ++passed;
        } else {
            EXPECT_NE(verdict, "ok") << "vector " << v["number"] << " " << v["flags"];
            // Rejected vectors must also fail inside the signature check, not at an earlier step.
            EXPECT_EQ(verdict.rfind("the payload signature does not verify: ", 0), 0u) << verdict;
        }
    }
    // Of the 914 vectors, exactly 208 must be accepted.
    EXPECT_EQ(passed, 208u);
}

} // namespace
} // namespace kestrix::net
