// Placeholder until this command's body lands.
#include "bodies.hpp"

namespace kestrix::commands {

asio::awaitable<Reply> apply_self_update(Context& /*ctx*/) {
    co_return unexpected(Fail::apply("apply_self_update is not available in this build yet"));
}

} // namespace kestrix::commands
