// Any answer, refusal or event the page could be handed: a value tree built from the bytes,
// with keys drawn mostly from the wire's own so the readers get past their first checks. Every
// reader must read or refuse; none may crash.
#include "shell/wire.hpp"
#include "ui/value.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

namespace {

const char* const KEYS[] = {
    "app",     "got",       "total",     "state",      "version",   "from",
    "to",      "offline",   "outcome",   "phase",      "hold_secs", "apps",
    "picked",  "id",        "name",      "game",       "step",      "payload",
    "Check",   "Apply",     "Launch",    "Chrome",     "Open",      "behind",
    "current", "unasked",   "launch",    "update",     "install",   "ready",
    "running", "recovered", "verifying", "installing", "watching",  "rolled_back"};

ui::Value make(FuzzedDataProvider& in, int depth) {
    // Past depth 6 the range stops at 5, so only leaves (cases 0–5) can be picked and the
    // recursion ends. For example, a nested object at depth 7 gets only undefined, null, bool,
    // number, big integer or string children.
    switch (in.ConsumeIntegralInRange<int>(0, depth > 6 ? 5 : 7)) {
    case 0:
        return ui::Undefined{};
    case 1:
        return ui::Null{};
    case 2:
        return in.ConsumeBool();
    case 3:
        return in.ConsumeFloatingPoint<double>();
    case 4: {
        // Any bytes up to 24 long, not only digits, so readers that take a big integer also meet
        // one whose text is not a number.
        std::string digits = in.ConsumeRandomLengthString(24);
        return ui::BigInt{digits};
    }
    case 5: {
        // A coin flip between a wire key and random text, so values such as "ready" or "Apply"
        // turn up where readers compare strings.
        if (in.ConsumeBool()) {
            return std::string(
                KEYS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(KEYS) - 1)]);
        }
        return in.ConsumeRandomLengthString(40);
    }
    case 6: {
        ui::Array a;
        // At most four elements each, which with the depth cap keeps trees small.
        for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
            a.push_back(make(in, depth + 1));
        }
        return a;
    }
    default: {
        ui::Object o;
        for (int n = in.ConsumeIntegralInRange<int>(0, 5); n > 0; --n) {
            std::string key =
                in.ConsumeBool()
                    ? std::string(
                          KEYS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(KEYS) - 1)])
                    : in.ConsumeRandomLengthString(8);
            o.set(std::move(key), make(in, depth + 1));
        }
        return o;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The one tree goes to every reader, so each reader also sees shapes built for the others.
    ui::Value v = make(in, 0);
    (void)shell::read_lineup(v);
    (void)shell::read_decision(v);
    (void)shell::read_self_decision(v);
    (void)shell::read_landed(v);
    (void)shell::read_report(v);
    (void)shell::read_status(v);
    (void)shell::read_progress(v);
    (void)shell::read_fail(v);
    (void)shell::read_nothing(v);
    (void)shell::read_text(v);
    (void)shell::refusal_text(v);
    (void)ui::whole_number(v);
    // Results are discarded: only a crash or sanitizer report counts as failure.
    return 0;
}
