#pragma once
// What the HTTPS client does once a hop has ended: deliver its answer, follow its redirect to
// the next hop, or fail with the kind of error the hop's end tells. No I/O: the client's
// exchange reports what happened, this decides, and `HttpClient::send` only loops.
//
// Only https is ever fetched, on the first request and on every hop, so nothing travels in
// the clear; at most MAX_REDIRECTS redirects are followed.
#include "native/net/http.hpp"

#include <optional>
#include <string>
#include <variant>

namespace kestrix::net {

// The address `url` names when it is an absolute https address with a host, resolved against
// `base` when there is one (a redirect's Location); nothing for any other address or scheme.
std::optional<std::string> https_target(const std::string& url, const std::string* base);

// Whether a final head with this status and Location asks to go elsewhere; its body is then
// of no interest.
bool redirects(long status, const std::optional<std::string>& location);

// How one hop ended, as its exchange saw it.
struct HopEnd {
    enum class Transport {
        Ok,        // the head arrived, or the transfer ended without a failure of its own
        Refused,   // the transport would not take the address or its scheme
        Failed,    // the connection, the TLS handshake or the exchange failed
        Abandoned, // the client was abandoned
    };
    Transport transport = Transport::Ok;
    bool head_whole = false; // a final head was read to its end
    long status = 0;
    std::optional<std::string> location;
    std::string cause; // the transport's reason, with Refused and Failed
};

struct Deliver {
    long status = 0;
};
struct Follow {
    Request next;
};
struct Fail {
    HttpError error;
};
using HopDecision = std::variant<Deliver, Follow, Fail>;

// `sent` is the request of this hop, `redirects_followed` how many redirects led to it.
HopDecision next_hop(const Request& sent, int redirects_followed, const HopEnd& end);

} // namespace kestrix::net
