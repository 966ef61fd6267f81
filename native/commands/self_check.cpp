// Placeholder until this command's body lands.
#include "bodies.hpp"

namespace kestrix::commands {

asio::awaitable<Reply> self_check(Context& /*ctx*/) {
    co_return unexpected(Fail::check("self_check is not available in this build yet"));
}

} // namespace kestrix::commands
