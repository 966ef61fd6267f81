#pragma once
// The outside parties the launcher deals with: the servers' addresses, the release key and the
// certificate file the HTTPS client trusts. The defaults are the compiled-in settings and the
// program never changes them; tests point a copy at their loopback servers and their own key.
#include "platform/shell/stop.hpp"
#include "settings.hpp"

#include <string>

namespace kestrix::net {

class Transfers;

struct Parties {
    std::string release_server{settings::RELEASE_SERVER};
    // Stands for the catalog's usage-report server, which the catalog names by the setting.
    std::string companion_api{settings::COMPANION_API};
    std::string release_pubkey{settings::RELEASE_PUBKEY};
    // Empty: the system's certificate store.
    std::string ca_file{settings::CA_FILE};
};

// What the network layer is given: the program's transfer service and the parties.
struct Network {
    Transfers& transfers;
    Parties parties;
    // Asked when nobody waits for the outcome any more: a transfer under way is abandoned.
    std::shared_ptr<shell::StopSignal> stop{};
};

} // namespace kestrix::net
