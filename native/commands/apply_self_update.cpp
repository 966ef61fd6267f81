// The launcher's own update: the decision made again, the installer downloaded, verified and
// written to the user's own temporary folder, the hand-over started, and the exit requested.
#include "bodies.hpp"
#include "landed.hpp"
#include "native/log.hpp"
#include "native/net/download.hpp"
#include "native/net/verify.hpp"
#include "native/selfupdate/decision.hpp"
#include "native/selfupdate/handover.hpp"

namespace kestrix::commands {

namespace {

constexpr std::string_view TARGET = "kestrix::commands";

// Steps that fail as "would not download": the key, the size, the transfer, the verification
// and the installer file. Nothing reaches the temporary folder before the payload verifies.
asio::awaitable<Release<std::filesystem::path>> fetch_installer(const Context& ctx,
                                                                const net::ReleaseManifest& m) {
    auto key = net::decode_release_key(ctx.parties.release_pubkey);
    if (!key) {
        co_return unexpected(std::move(key).error());
    }
    if (m.size_bytes < 0) {
        co_return unexpected(ReleaseError::SizeOutOfRange{IntErrorKind::NegOverflow});
    }
    auto payload = co_await net::download_payload(ctx, m, net::OnChunk{});
    if (!payload) {
        co_return unexpected(std::move(payload).error());
    }
    if (auto verified = net::verify_payload(*key, m, *payload); !verified) {
        co_return unexpected(std::move(verified).error());
    }
    co_return selfupdate::write_installer(payload->bytes());
}

} // namespace

asio::awaitable<Reply> apply_self_update(Context& ctx) {
    auto decision = co_await selfupdate::decide_self_update(ctx, ctx.app.package_version());
    const auto* behind = decision.get_if<selfupdate::SelfUpdateDecision::Behind>();
    if (!behind) {
        co_return unexpected(Fail::apply("the launcher is not behind any published version"));
    }
    const net::ReleaseManifest& manifest = behind->manifest;

    auto installer = co_await fetch_installer(ctx, manifest);
    if (!installer) {
        const std::string message = installer.error().message();
        log::error(TARGET, "the launcher's own update would not download", {{"error", message}});
        co_return unexpected(Fail::apply(message));
    }

    auto own = selfupdate::own_exe();
    if (!own) {
        const std::string message = own.error().message();
        log::error(TARGET, "the launcher cannot name itself, so it will not swap",
                   {{"error", message}});
        co_return unexpected(Fail::apply(message));
    }

    if (auto started = selfupdate::hand_over(*installer, *own, ctx.timings.handover_wait);
        !started) {
        const std::string message = started.error().message();
        log::error(TARGET, "the launcher's installer would not start", {{"error", message}});
        co_return unexpected(Fail::apply(message));
    }

    log::info(TARGET, "the launcher's installer is running; this one is standing down",
              {{"version", manifest.version}});
    // Queued before the answer, so the page may never see it.
    ctx.app.request_exit(0);
    co_return ready_result(manifest.version);
}

} // namespace kestrix::commands
