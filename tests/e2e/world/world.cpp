// A release server and a companion server in one HTTPS process, for the demo and the
// end-to-end tests. What is published lives in a JSON file that is read afresh on every
// request, so a test can change the world while the launcher runs. Every request is appended
// to a log file as one JSON line, so a test can check what reached the servers.
//
//   kestrix-world --port N --cert C --key K --sign-key ED25519.pem --world W.json --requests
//   R.jsonl [--timing T]
//
// It prints "world: serving <origin>" once the port is bound to it, and ends with status 1
// when the port is taken. With --timing, T gets a line "last-byte <wall-clock ms>" whenever the
// last byte of an artifact has been handed to the connection.
//
// The world file: {"sharing": true,
//                  "apps": {"<id>": {"version": "1.5.0", "payload": "/path", "killed": false,
//                                     "status": 200}}}
// An app without an entry answers 404, as does any other address; "status" other than 200 answers
// that status; "served", a path, is what the artifact address sends instead of the payload the
// manifest describes.
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

using nlohmann::json;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    std::string out(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

std::string hex(const unsigned char* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

class World {
public:
    World(std::string world_path, std::string requests_path, EVP_PKEY* sign_key)
        : world_path_(std::move(world_path)), requests_path_(std::move(requests_path)),
          sign_key_(sign_key) {}

    json load() const {
        try {
            return json::parse(read_file(world_path_));
        } catch (const std::exception& e) {
            std::cerr << "world: cannot read " << world_path_ << ": " << e.what() << "\n";
            return json::object();
        }
    }

    void record(const httplib::Request& req, int status) {
        json line = {{"method", req.method}, {"path", req.path}, {"status", status}};
        json params = json::object();
        for (const auto& [k, v] : req.params) {
            params[k] = v;
        }
        line["params"] = params;
        if (req.method == "POST") {
            line["body"] = req.body;
        }
        std::lock_guard lock(mutex_);
        std::ofstream out(requests_path_, std::ios::app);
        out << line.dump() << "\n";
    }

    // A payload is read, digested and signed once per version of its file, so that a large one
    // does not make every manifest query slow.
    struct Published {
        std::string bytes;
        std::string sha256;
        std::string signature;
    };

    std::shared_ptr<const Published> published(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // Published as an empty payload, and looked at again next time.
            return make_published(std::string());
        }
        const std::string stamp =
            std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
            std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
        std::lock_guard lock(mutex_);
        auto& entry = published_[path];
        if (entry.first != stamp || !entry.second) {
            entry = {stamp, make_published(read_file(path))};
        }
        return entry.second;
    }

private:
    std::shared_ptr<const Published> make_published(std::string bytes) const {
        auto fresh = std::make_shared<Published>();
        fresh->bytes = std::move(bytes);
        fresh->sha256 = payload_digest(fresh->bytes);
        fresh->signature = sign(fresh->bytes);
        return fresh;
    }

    std::string sign(const std::string& payload) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, sign_key_);
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size());
        EVP_MD_CTX_free(ctx);
        return hex(sig, len);
    }

    static std::string payload_digest(const std::string& payload) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest);
        return hex(digest, sizeof digest);
    }

    std::string world_path_;
    std::string requests_path_;
    EVP_PKEY* sign_key_;
    std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::shared_ptr<const Published>>> published_;
};

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        opt[argv[i]] = argv[i + 1];
    }
    for (const char* need : {"--port", "--cert", "--key", "--sign-key", "--world", "--requests"}) {
        if (!opt.count(need)) {
            std::cerr << "world: missing " << need << "\n";
            return 2;
        }
    }
    FILE* pem = std::fopen(opt["--sign-key"].c_str(), "r");
    EVP_PKEY* sign_key = pem ? PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr) : nullptr;
    if (pem) {
        std::fclose(pem);
    }
    if (!sign_key) {
        std::cerr << "world: cannot read the signing key\n";
        return 2;
    }
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> sign_key_owner(sign_key,
                                                                             EVP_PKEY_free);
    World world(opt["--world"], opt["--requests"], sign_key);
    httplib::SSLServer server(opt["--cert"].c_str(), opt["--key"].c_str());
    if (!server.is_valid()) {
        std::cerr << "world: cannot load the TLS certificate\n";
        return 2;
    }
    const std::string origin = "https://127.0.0.1:" + opt["--port"];
    const std::string timing = opt.count("--timing") ? opt["--timing"] : std::string();

    server.Get("/api/release/manifest", [&](const httplib::Request& req, httplib::Response& res) {
        json w = world.load();
        std::string app = req.get_param_value("app");
        json entry = w.value("apps", json::object()).value(app, json());
        int status = entry.is_object() ? entry.value("status", 200) : 404;
        res.status = status;
        if (status == 200) {
            auto payload = world.published(entry.value("payload", std::string()));
            json manifest = {
                {"version", entry.value("version", std::string())},
                {"min_version", nullptr},
                {"killed", entry.value("killed", false)},
                {"rollout_pct", 100},
                {"artifact_url",
                 origin + "/artifacts/" + app + "/" + entry.value("version", std::string())},
                {"size_bytes", payload->bytes.size()},
                {"sha256", payload->sha256},
                {"signature", payload->signature},
            };
            res.set_content(manifest.dump(), "application/json");
        }
        world.record(req, status);
    });
    server.Get(R"(/artifacts/([^/]+)/([^/]+))", [&](const httplib::Request& req,
                                                    httplib::Response& res) {
        json w = world.load();
        json entry = w.value("apps", json::object()).value(req.matches[1].str(), json());
        if (!entry.is_object() || entry.value("version", "") != req.matches[2].str()) {
            res.status = 404;
        } else {
            res.status = 200;
            // "served" stands in for a payload changed on the way: the manifest still
            // describes "payload".
            const std::string served = entry.value("served", entry.value("payload", std::string()));
            auto published = world.published(served);
            const std::string* body = &published->bytes;
            // Handed over a piece at a time, so the moment the last byte leaves
            // can be written down for the benchmark that asks with --timing.
            res.set_content_provider(
                body->size(), "application/octet-stream",
                [published, body, timing](size_t offset, size_t length, httplib::DataSink& sink) {
                    const size_t piece = std::min<size_t>(length, 1 << 20);
                    sink.write(body->data() + offset, piece);
                    if (offset + piece == body->size() && !timing.empty()) {
                        auto now = std::chrono::system_clock::now().time_since_epoch();
                        std::ofstream(timing, std::ios::app)
                            << "last-byte "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(now).count()
                            << "\n";
                    }
                    return true;
                });
        }
        world.record(req, res.status);
    });
    server.Get("/api/telemetry/install", [&](const httplib::Request& req, httplib::Response& res) {
        json w = world.load();
        res.set_content(json{{"sharing", w.value("sharing", true)}}.dump(), "application/json");
        world.record(req, 200);
    });
    server.Post("/api/telemetry/launcher",
                [&](const httplib::Request& req, httplib::Response& res) {
                    json w = world.load();
                    res.status = w.value("sharing", true) ? 204 : 409;
                    world.record(req, res.status);
                });

    // Every other address is not found, and recorded like the rest, so that a test can tell
    // that it was asked for.
    const auto not_found = [&](const httplib::Request& req, httplib::Response& res) {
        res.status = 404;
        world.record(req, res.status);
    };
    server.Get(".*", not_found);
    server.Post(".*", not_found);

    // The library's default shares the port with any other listener of this user
    // (SO_REUSEPORT), which would split the connections between this world and a stale one.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (!server.bind_to_port("127.0.0.1", std::stoi(opt["--port"]))) {
        std::cerr << "world: cannot listen on port " << opt["--port"] << "\n";
        return 1;
    }
    // Only now: whoever waits for this line may connect at once.
    std::cout << "world: serving " << origin << std::endl;
    return server.listen_after_bind() ? 0 : 1;
}
