// Placeholder until this command's body lands.
#include "bodies.hpp"

namespace kestrix::commands {

asio::awaitable<Reply> check_app(Context& /*ctx*/, std::string /*companion*/) {
    co_return unexpected(Fail::check("check_app is not available in this build yet"));
}

} // namespace kestrix::commands
