/*
 * Turns the result of the launcher's query for its own manifest into a SelfUpdateDecision, and
 * that into the self_check answer. decide_from checks in order: a failed fetch gives Unasked, a
 * killed release gives Current, equal version text gives Current, an older running version gives
 * Behind with the manifest, and anything else is logged and gives Current. SelfDecision::of fills
 * from and to only for Behind, and to_json writes them out.
 */
#include "decision.hpp"

#include "base/log.hpp"
#include "version.hpp"

#include <nlohmann/json.hpp>

namespace kestrix::selfupdate {

namespace {
constexpr std::string_view TARGET = "kestrix::selfupdate";
} // namespace

SelfUpdateDecision decide_from(std::string_view running, Release<net::ReleaseManifest> fetched) {
    if (!fetched) {
        log::warn(TARGET, "the launcher could not ask what it should be, so it stays as it is",
                  {{"error", fetched.error().message()}});
        return SelfUpdateDecision::Unasked{};
    }
    net::ReleaseManifest& manifest = *fetched;
    // A killed release never moves the launcher, whatever its version.
    if (manifest.killed) {
        log::warn(TARGET, "the launcher's own release is killed, so it stays as it is",
                  {{"version", manifest.version}});
        return SelfUpdateDecision::Current{};
    }
    // Versions that differ in text but compare equal by parts give 0 below, so they reach the
    // "newer" warning and still give Current.
    if (manifest.version == running) {
        return SelfUpdateDecision::Current{};
    }
    // Running "1.4.0" against published "1.5.0" compares below 0 and gives Behind.
    if (compare_versions(version_parts(running), version_parts(manifest.version)) < 0) {
        return SelfUpdateDecision::Behind{std::move(manifest)};
    }
    log::warn(TARGET, "the launcher is newer than what is published, so it stays as it is",
              {{"running", std::string(running)}, {"published", manifest.version}});
    return SelfUpdateDecision::Current{};
}

SelfDecision SelfDecision::of(std::string_view running, const SelfUpdateDecision& decision) {
    if (const auto* behind = decision.get_if<SelfUpdateDecision::Behind>()) {
        return {State::Behind, std::string(running), behind->manifest.version};
    }
    // Current and Unasked leave from and to empty.
    return {decision.is<SelfUpdateDecision::Unasked>() ? State::Unasked : State::Current, {}, {}};
}

std::string SelfDecision::to_json() const {
    nlohmann::ordered_json out;
    switch (state) {
    case State::Current:
        out["state"] = "current";
        break;
    case State::Unasked:
        out["state"] = "unasked";
        break;
    case State::Behind:
        out["state"] = "behind";
        out["from"] = from;
        out["to"] = to;
        break;
    }
    // Compact output; the replace handler writes U+FFFD for ill-formed UTF-8 in a version instead
    // of throwing.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace kestrix::selfupdate
