// Payload verification against its floor: the two hashes over the same bytes. The curve work
// is a constant few hundred microseconds, so the ratio should approach 1 as payloads grow.
#include "native/net/verify.hpp"
#include "tests/support/signing.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

namespace {

using kestrix::testing::Signer;

// The inputs of one verification: a payload, a manifest whose size, hash and signature describe
// it, and the key that checks the signature.
struct Fixture {
    std::vector<std::uint8_t> payload;
    kestrix::net::ReleaseManifest manifest;
    kestrix::net::PublicKey key{};
};

Fixture make(std::size_t size) {
    Fixture f;
    f.payload.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte is derived from its index alone, so every run of a given size hashes and signs
        // the same payload.
        f.payload[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    }
    // A new signer per fixture; its public key is stored beside the signature it made, so key and
    // signature match.
    const Signer signer;
    f.key = signer.public_key();
    f.manifest.version = "1.0.0";
    f.manifest.size_bytes = static_cast<std::int64_t>(size);
    f.manifest.sha256 = kestrix::testing::sha256_hex(f.payload);
    f.manifest.signature = signer.sign_hex(f.payload);
    return f;
}

void BM_VerifyPayload(benchmark::State& state) {
    const Fixture f = make(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto result = kestrix::net::verify_payload(f.key, f.manifest, f.payload);
        // A failed verification ends the run instead of timing the refusal path.
        if (!result) {
            state.SkipWithError("did not verify");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_HashFloor(benchmark::State& state) {
    const Fixture f = make(static_cast<std::size_t>(state.range(0)));
    // Large enough for the SHA-512 digest, which overwrites the SHA-256 digest written first.
    std::uint8_t out[64];
    for (auto _ : state) {
        EVP_Digest(f.payload.data(), f.payload.size(), out, nullptr, EVP_sha256(), nullptr);
        EVP_Digest(f.payload.data(), f.payload.size(), out, nullptr, EVP_sha512(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_VerifyCurveOnly(benchmark::State& state) {
    // With an empty payload the hashes cost almost nothing, so this times the fixed signature work
    // alone.
    const Fixture f = make(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrix::net::verify_payload(f.key, f.manifest, f.payload));
    }
}

// 1 << 20, 64 << 20 and 256 << 20 are 1, 64 and 256 MiB, the same sizes as the hash floor below,
// so the rows compare directly.
BENCHMARK(BM_VerifyPayload)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Arg(256 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashFloor)->Arg(1 << 20)->Arg(64 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyCurveOnly)->Unit(benchmark::kMicrosecond);

} // namespace
