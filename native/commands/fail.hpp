#pragma once
// The refusal of every command: one step name and its message.
#include "native/apps.hpp"
#include "native/errors.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace kestrix::commands {

struct Fail {
    enum class Step { Check, Apply, Launch, Chrome, Open };
    Step step;
    std::string message;

    static Fail check(std::string m) { return {Step::Check, std::move(m)}; }
    static Fail apply(std::string m) { return {Step::Apply, std::move(m)}; }
    static Fail launch(std::string m) { return {Step::Launch, std::move(m)}; }
    static Fail chrome(std::string m) { return {Step::Chrome, std::move(m)}; }
    static Fail open(std::string m) { return {Step::Open, std::move(m)}; }
};

// The one-member object {"<Step>":"<message>"}.
nlohmann::json fail_to_json(Fail fail);

// A command's answer: compact JSON text, or its refusal.
using Reply = Expected<std::string, Fail>;

// The catalog record of a companion id, or the refusal that every command taking a companion
// gives for an id outside the catalog: `Check` with the UnknownCompanion message.
inline Expected<apps::AppRecord, Fail> lookup_companion(std::string_view id) {
    auto found = apps::find_companion(id);
    if (!found) {
        return unexpected(Fail::check(found.error().message()));
    }
    return *found;
}

} // namespace kestrix::commands
