// The launcher's own update: the decision made again, the installer downloaded, verified and
// written to the user's own temporary folder, the hand-over started, and the exit requested.
#include "base/log.hpp"
#include "bodies.hpp"
#include "landed.hpp"
#include "native/net/download.hpp"
#include "native/net/verify.hpp"
#include "native/selfupdate/decision.hpp"
#include "native/selfupdate/handover.hpp"

#include <fmt/format.h>

namespace kestrix::commands {

namespace {

constexpr std::string_view TARGET = "kestrix::commands";

// Steps that fail as "would not download": the key, the size, the transfer and the
// verification. Nothing reaches the temporary folder before the payload verifies.
asio::awaitable<Release<net::Payload>> fetch_verified(const Context& ctx,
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
    co_return std::move(*payload);
}

Unexpected<Fail> would_not_download(const ReleaseError& error) {
    const std::string message = error.message();
    log::error(TARGET, "the launcher's own update would not download", {{"error", message}});
    return unexpected(Fail::apply(message));
}

} // namespace

asio::awaitable<Reply> apply_self_update(Context& ctx) {
    auto decision = co_await selfupdate::decide_self_update(ctx, ctx.app.package_version());
    const auto* behind = decision.get_if<selfupdate::SelfUpdateDecision::Behind>();
    if (!behind) {
        co_return unexpected(Fail::apply("the launcher is not behind any published version"));
    }
    const net::ReleaseManifest& manifest = behind->manifest;

    auto payload = co_await fetch_verified(ctx, manifest);
    if (!payload) {
        co_return would_not_download(payload.error());
    }
    // The installer of this very release ran moments ago and the launcher is still behind it:
    // it failed, and handing over again would only restart into the same place. The page goes
    // on to the library; a later start tries again.
    if (selfupdate::same_installer_ran_lately(payload->bytes())) {
        log::warn(TARGET, "the last hand-over to this release did not take, so this launcher stays",
                  {{"version", manifest.version}});
        co_return unexpected(Fail::apply(
            fmt::format("the installer of {} ran minutes ago and left this launcher behind it; "
                        "a later start will try again",
                        manifest.version)));
    }
    auto installer = selfupdate::write_installer(payload->bytes());
    if (!installer) {
        co_return would_not_download(installer.error());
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
    selfupdate::mark_hand_over_started();

    log::info(TARGET, "the launcher's installer is running; this one is standing down",
              {{"version", manifest.version}});
    // Queued before the answer, so the page may never see it.
    ctx.app.request_exit(0);
    co_return ready_result(manifest.version);
}

} // namespace kestrix::commands
