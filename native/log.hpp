#pragma once
// The program's logging facade: structured events with a level, a target named after the
// module, a literal message and named fields. One process-wide subscriber receives them;
// `install_from_env` sets up the standard-output writer, tests swap in a capture.
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kestrix::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
    std::string_view name;
    std::string value;
};

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    std::span<const Field> fields;
};

// The standard-output writer: filter directives from KESTRIX_LOG, colour unless NO_COLOR is
// non-empty. Notes on skipped directives go to standard error.
void install_from_env();

// Replaces the subscriber (thread-safe); an empty function drops every event.
using Subscriber = std::function<void(const Record&)>;
void set_subscriber(Subscriber subscriber);

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    event(Level::Error, target, message, fields);
}

} // namespace kestrix::log
