// Placeholder until this command's body lands.
#include "bodies.hpp"

namespace kestrix::commands {

asio::awaitable<Reply> launch(Context& /*ctx*/, std::string /*companion*/, LaunchAsk /*ask*/) {
    co_return unexpected(Fail::launch("launch is not available in this build yet"));
}

} // namespace kestrix::commands
