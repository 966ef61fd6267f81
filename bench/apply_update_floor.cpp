// apply_update of a large payload from a loopback HTTPS server, against two floors of the same
// run. The floor: curl of the same address to /dev/null, SHA-256 of the same bytes by OpenSSL
// (the fastest hashing on the machine) and one Ed25519 verification, one after another. The
// durable floor, which no install that hashes as the bytes arrive and keeps them on the disk
// can beat: the longest of the download and its two hashes (the verification's time is its
// SHA-512 over the payload), plus filling a fresh buffer with the payload, writing it to a new
// file and flushing it. Prints the times, both ratios and the peak resident memory.
//
//   bench_apply_update [MiB]     (default 256)
//
// The server runs in a child process so that its copy of the payload does not count.
#include "fixtures/fake_server.hpp"
#include "fixtures/release_key.hpp"
#include "native/commands/bodies.hpp"
#include "native/net/verify.hpp"
#include "native/report/run.hpp"
#include "support/fake_app.hpp"
#include "support/install_root.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stol(line.substr(std::string(key).size()));
        }
    }
    return -1;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double run_command(const std::string& command) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::cerr << "failed: " << command << "\n";
        std::exit(1);
    }
    return seconds_since(start);
}

struct Served {
    std::string origin;
    std::string ca_file;
    std::string public_hex;
    double verify = 0;
    double sha256 = 0;
};

// The child: makes the payload, signs it, serves it and the manifest until stdin closes.
[[noreturn]] void serve(std::size_t size, int report_fd, int stop_fd) {
    std::string payload(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t v = i * 0x9E3779B97F4A7C15ull;
        std::memcpy(payload.data() + i, &v, std::min<std::size_t>(8, size - i));
    }
    kestrix::fixtures::ReleaseKey key;
    kestrix::fixtures::FakeServer server;
    // The floor's signature check, on the same bytes with the same key.
    double verify = 0;
    {
        auto signature = key.sign_hex(kestrix::testing::bytes_of(payload));
        auto raw = kestrix::net::decode_release_key(key.public_hex());
        unsigned char sig[64];
        for (int i = 0; i < 64; ++i) {
            sig[i] = static_cast<unsigned char>(std::stoi(signature.substr(2 * i, 2), nullptr, 16));
        }
        EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), 32);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        auto start = Clock::now();
        EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pkey);
        int ok = EVP_DigestVerify(md, sig, sizeof sig,
                                  reinterpret_cast<const unsigned char*>(payload.data()),
                                  payload.size());
        verify = seconds_since(start);
        EVP_MD_CTX_free(md);
        EVP_PKEY_free(pkey);
        if (ok != 1) {
            std::_Exit(2);
        }
    }
    // The floor's digest, by the same library the launcher hashes with: the median of three.
    std::vector<double> digests;
    for (int round = 0; round < 3; ++round) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        auto start = Clock::now();
        if (EVP_Digest(payload.data(), payload.size(), digest, &length, EVP_sha256(), nullptr) !=
            1) {
            std::_Exit(2);
        }
        digests.push_back(seconds_since(start));
    }
    std::sort(digests.begin(), digests.end());
    const double sha256 = digests[1];
    auto shared = std::make_shared<std::string>(std::move(payload));
    auto manifest =
        key.manifest("9.9.9", server.url("/payload"), kestrix::testing::bytes_of(*shared));
    server.route("/api/release/manifest", kestrix::fixtures::Reply::with(200, manifest.dump()));
    // Streamed from the one copy, a large piece at a time.
    server.route("/payload", [shared](const kestrix::fixtures::Seen&) {
        return kestrix::fixtures::Reply::chunked(*shared, 1 << 20);
    });
    std::string line = server.origin() + "\n" + server.ca_file() + "\n" + key.public_hex() + "\n" +
                       std::to_string(verify) + "\n" + std::to_string(sha256) + "\n";
    (void)!write(report_fd, line.data(), line.size());
    close(report_fd);
    char byte;
    (void)!read(stop_fd, &byte, 1);
    std::_Exit(0);
}

// What any install that holds the payload in memory and keeps it on the disk pays beyond the
// floor, whose curl writes to /dev/null and whose hashing reads bytes already in memory: a
// fresh buffer of that size filled, and a new file of that size written and flushed to the
// disk. On a machine where first touches of memory are slow this is most of the difference.
double fill_and_write(std::size_t size) {
    const std::string file = std::filesystem::temp_directory_path() /
                             ("kestrix-bench-store-" + std::to_string(getpid()));
    auto start = Clock::now();
    {
        std::vector<char> buffer(size, 1);
        std::ofstream out(file, std::ios::binary);
        out.write(buffer.data(), static_cast<std::streamsize>(size));
        out.close();
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (!out || fd < 0 || fsync(fd) != 0) {
            std::cerr << "cannot write " << file << "\n";
            std::exit(1);
        }
        close(fd);
    }
    double took = seconds_since(start);
    std::filesystem::remove(file);
    return took;
}

// Where the install's time went, from the times of its events.
struct Phases {
    double download = 0; // start to "verifying"
    double verify = 0;   // "verifying" to "installing"
    double land = 0;     // "installing" to the answer
};

Phases phases_of(const std::vector<kestrix::testing::Emitted>& events, Clock::time_point start,
                 Clock::time_point end) {
    auto at = [&](std::string_view phase) {
        for (const auto& e : events) {
            if (e.payload.find(phase) != std::string::npos) {
                return e.at;
            }
        }
        return end;
    };
    auto span = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    const auto verifying = at("\"verifying\"");
    const auto installing = at("\"installing\"");
    return {span(start, verifying), span(verifying, installing), span(installing, end)};
}

} // namespace

int main(int argc, char** argv) {
    std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
    std::size_t size = mib << 20;
    int report[2];
    int stop[2];
    if (pipe(report) != 0 || pipe(stop) != 0) {
        return 1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        close(stop[1]);
        serve(size, report[1], stop[0]);
    }
    close(report[1]);
    close(stop[0]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream lines(text);
    Served served;
    std::string verify_text;
    std::string sha256_text;
    std::getline(lines, served.origin);
    std::getline(lines, served.ca_file);
    std::getline(lines, served.public_hex);
    std::getline(lines, verify_text);
    std::getline(lines, sha256_text);
    if (sha256_text.empty()) {
        std::cerr << "the server did not start\n";
        return 1;
    }
    served.verify = std::stod(verify_text);
    served.sha256 = std::stod(sha256_text);

    // Three rounds, alternating, on a machine that may be busy: the medians count.
    std::vector<double> installs;
    std::vector<double> floors;
    std::vector<double> curls;
    std::vector<Phases> phases;
    std::vector<double> stores;
    std::vector<std::size_t> events_seen;
    long peak_kib = 0;
    long base_kib = 0;
    for (int round = 0; round < 3; ++round) {
        {
            kestrix::testing::InstallRoot root;
            kestrix::testing::FakeApp app;
            app.state().manage(kestrix::report::Run{"bench"});
            kestrix::commands::Context ctx{app};
            ctx.parties.release_server = served.origin;
            ctx.parties.ca_file = served.ca_file;
            ctx.parties.release_pubkey = served.public_hex;
            base_kib = std::max(base_kib, status_kib("VmRSS:"));
            reset_peak();
            auto start = Clock::now();
            auto reply = app.run(kestrix::commands::apply_update(ctx, "orlune"));
            const auto end = Clock::now();
            installs.push_back(seconds_since(start));
            const auto events = app.emitted();
            phases.push_back(phases_of(events, start, end));
            events_seen.push_back(static_cast<std::size_t>(
                std::count_if(events.begin(), events.end(),
                              [](const auto& e) { return e.event == "launcher-progress"; })));
            peak_kib = std::max(peak_kib, status_kib("VmHWM:"));
            if (!reply) {
                std::cerr << "apply_update refused: " << reply.error().message << "\n";
                return 1;
            }
        }
        curls.push_back(run_command("curl -s --cacert '" + served.ca_file + "' -o /dev/null '" +
                                    served.origin + "/payload'"));
        floors.push_back(curls.back() + served.sha256 + served.verify);
    }
    // After all rounds, so that its writing to the disk slows none of them.
    for (int round = 0; round < 3; ++round) {
        stores.push_back(fill_and_write(size));
    }
    close(stop[1]);
    waitpid(child, nullptr, 0);

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double install = median(installs);
    const double floor = median(floors);
    const double curl = median(curls);
    const double store = median(stores);
    const double durable = std::max({curl, served.sha256, served.verify}) + store;
    std::printf("payload            %zu MiB\n", mib);
    std::printf("apply_update       %.3f s (median of 3)\n", install);
    std::printf("floor              %.3f s (curl %.3f + sha256 by OpenSSL %.3f + ed25519 %.3f)\n",
                floor, curl, served.sha256, served.verify);
    std::printf("fresh memory       %.3f s to fill a new buffer of the payload's size, write it to "
                "a new file and flush it\n",
                store);
    std::printf("durable floor      %.3f s (the longest of curl, sha256 and ed25519, %.3f, + "
                "fresh memory %.3f)\n",
                durable, durable - store, store);
    std::printf("ratio vs floor          %.2f (goal <= 1.00)\n", install / floor);
    std::printf("ratio vs durable floor  %.2f (goal <= 1.05)\n", install / durable);
    // The phases of the install whose time was the median.
    const auto middle = static_cast<std::size_t>(
        std::find(installs.begin(), installs.end(), install) - installs.begin());
    std::printf("  download %.3f s, verify %.3f s, land and switch %.3f s; %zu progress events\n",
                phases[middle].download, phases[middle].verify, phases[middle].land,
                events_seen[middle]);
    std::printf("peak RSS           %.1f MiB (before %.1f MiB; goal <= payload + 64 MiB)\n",
                static_cast<double>(peak_kib) / 1024, static_cast<double>(base_kib) / 1024);
    return 0;
}
