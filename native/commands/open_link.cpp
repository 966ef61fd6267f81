// Placeholder until this command's body lands.
#include "bodies.hpp"

namespace kestrix::commands {

asio::awaitable<Reply> open_link(Context& /*ctx*/, std::string /*companion*/, PageLink /*link*/) {
    co_return unexpected(Fail::open("open_link is not available in this build yet"));
}

} // namespace kestrix::commands
