/*
 * Returns a per-install identifier kept in client.txt in the first catalog app's folder. A random
 * UUID v4 is minted when nothing is stored or the stored text is out of shape. The whole read,
 * check and write runs under one mutex, so callers in this process get the one stored value. Each
 * failure is logged and answered with nullopt, never an error.
 */
#include "client_id.hpp"

#include "base/log.hpp"
#include "native/apps.hpp"
#include "native/uuid.hpp"
#include "store.hpp"

#include <algorithm>
#include <mutex>

namespace kestrix::install {

namespace {

constexpr std::string_view TARGET = "kestrix::install";
constexpr std::string_view FILE_NAME = "client.txt";

// Accepts only non-empty text of ASCII letters, digits and hyphens, no longer than
// CLIENT_ID_MAX_LEN.
bool in_shape(std::string_view text) {
    return !text.empty() && text.size() <= CLIENT_ID_MAX_LEN &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-';
           });
}

// Overlapping first calls on a fresh install wait for each other, so that they all answer
// the one identifier that was stored.
std::mutex minting;

} // namespace

std::optional<std::string> client_id() {
    std::lock_guard lock(minting);
    const Folder folder = apps::CATALOG[0].folder;
    auto path = local_path(folder, FILE_NAME);
    if (!path) {
        log::warn(TARGET, "no install root, so no client id for the rollout",
                  {{"error", path.error().message()}});
        return std::nullopt;
    }
    // Only a missing file or an out-of-shape value leads to minting. Any other read error returns
    // nullopt without writing, so that file is left untouched.
    auto held = load_pointer(*path);
    if (held) {
        if (in_shape(*held)) {
            return std::move(*held);
        }
        log::warn(TARGET, "the client id on disk is out of shape, minting a new one",
                  {{"path", path->string()}, {"held", *held}});
    } else if (held.error().not_found()) {
        log::warn(TARGET, "no client id yet, minting one",
                  {{"path", path->string()}, {"error", held.error().text}});
    } else {
        log::warn(TARGET, "the client id would not be read",
                  {{"path", path->string()}, {"error", held.error().text}});
        return std::nullopt;
    }

    std::string minted = random_uuid_v4();
    auto target = local_path(folder, FILE_NAME);
    auto stored =
        target ? write_pointer(*target, minted) : Release<void>(unexpected(target.error()));
    // An identifier that was not stored is not returned, so no caller uses a value the next call
    // would replace.
    if (!stored) {
        log::warn(TARGET, "the client id would not be written, so this run has none",
                  {{"error", stored.error().message()}});
        return std::nullopt;
    }
    return minted;
}

} // namespace kestrix::install
