// Installs the release the server publishes now for one companion, whatever is installed:
// manifest, download into memory with progress, verification, landing, switching, and the
// usage note when the version changed. Nothing is written before the payload is verified.
#include "base/log.hpp"
#include "bodies.hpp"
#include "landed.hpp"
#include "native/apps.hpp"
#include "native/install/store.hpp"
#include "native/net/download.hpp"
#include "native/net/manifest.hpp"
#include "native/net/verify.hpp"
#include "native/report/notes.hpp"
#include "window.hpp"

namespace kestrix::commands {

namespace {

constexpr std::string_view TARGET = "kestrix::commands";

// Steps from the manifest query to the switch; the version now current.
asio::awaitable<Release<std::string>> install_published(Context& ctx,
                                                        const apps::AppRecord& record) {
    // The manifest supplies the version and size that every later step trusts. A failed query ends
    // the install before anything is downloaded.
    auto manifest = co_await net::fetch_manifest(ctx, std::string(record.id));
    if (!manifest) {
        co_return unexpected(std::move(manifest).error());
    }
    const std::string version = manifest->version;
    // A negative size has no byte count. It is refused here, before the cast below would turn it
    // into a huge unsigned total.
    if (manifest->size_bytes < 0) {
        co_return unexpected(ReleaseError::SizeOutOfRange{IntErrorKind::NegOverflow});
    }
    const auto total = static_cast<std::uint64_t>(manifest->size_bytes);
    // A first event of 0 out of the total, for example 0 of 5000000, lets the page show progress
    // before any chunk arrives.
    emit_progress(ctx.app, record.id, 0, total);
    // One event per chunk, sent before the next chunk is read.
    net::OnChunk progress = [&ctx, &record, total](std::uint64_t got) {
        emit_progress(ctx.app, record.id, got, total);
    };
    auto payload = co_await net::download_payload(ctx, *manifest, std::move(progress));
    if (!payload) {
        co_return unexpected(std::move(payload).error());
    }
    emit_status(ctx.app, record.id, Step{Step::Verifying{version}});
    // Decoding the key and verifying the payload both come before stage_and_land. A bad key or a
    // failed check returns with nothing written.
    auto key = net::decode_release_key(ctx.parties.release_pubkey);
    if (!key) {
        co_return unexpected(std::move(key).error());
    }
    if (auto verified = net::verify_payload(*key, *manifest, *payload); !verified) {
        co_return unexpected(std::move(verified).error());
    }
    emit_status(ctx.app, record.id, Step{Step::Installing{version}});
    if (auto landed = install::stage_and_land(record, version, payload->bytes()); !landed) {
        co_return unexpected(std::move(landed).error());
    }
    // The pointer moves only after landing succeeds, so a failed landing leaves the previous
    // version current.
    if (auto switched = install::set_current(record.folder, version); !switched) {
        co_return unexpected(std::move(switched).error());
    }
    co_return version;
}

} // namespace

asio::awaitable<Reply> apply_update(Context& ctx, std::string companion) {
    auto found = lookup_companion(companion);
    if (!found) {
        co_return unexpected(std::move(found).error());
    }
    // The copy holds views into the constant catalog, so it stays valid for the whole coroutine.
    const apps::AppRecord record = *found;
    const std::string app(record.id);
    // The old version is read before any traffic, to compare after the install. An unreadable
    // pointer refuses the call with Apply before the server is asked.
    auto old = install::read_pointer(record.folder, "current.txt");
    if (!old) {
        std::string message = old.error().message();
        log::error(TARGET, "the installed version would not be read",
                   {{"app", app}, {"error", message}});
        co_return unexpected(Fail::apply(std::move(message)));
    }
    auto installed = co_await install_published(ctx, record);
    if (!installed) {
        std::string message = installed.error().message();
        log::error(TARGET, "the update did not apply", {{"app", app}, {"error", message}});
        co_return unexpected(Fail::apply(std::move(message)));
    }
    // The outer check is the read, the inner one whether a version was installed. A change such as
    // 1.2.0 to 1.3.0 sends a note. A first install, or reinstalling the same version, sends none.
    if (*old && **old != *installed) {
        report::NoteEvent note{report::NoteEvent::UpdateInstalled{**old, *installed}};
        // The note is awaited before the answer, through the context's conversion to a teller.
        co_await report::tell_note(ctx, std::move(note), record);
    }
    co_return ready_result(*installed);
}

} // namespace kestrix::commands
