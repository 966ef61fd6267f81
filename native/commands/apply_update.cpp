// Placeholder until this command's body lands.
#include "bodies.hpp"

namespace kestrix::commands {

asio::awaitable<Reply> apply_update(Context& /*ctx*/, std::string /*companion*/) {
    co_return unexpected(Fail::apply("apply_update is not available in this build yet"));
}

} // namespace kestrix::commands
