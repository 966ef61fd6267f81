#pragma once
// Whether the running launcher is behind its own published release, and the answer of
// `self_check`. Nothing is held between calls; every decision asks the release server again.
#include "native/errors.hpp"
#include "native/net/manifest.hpp"

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace kestrix::selfupdate {

struct SelfUpdateDecision {
    struct Current {};
    struct Behind {
        net::ReleaseManifest manifest;
    };
    struct Unasked {};
    using Variant = std::variant<Current, Behind, Unasked>;

    Variant value;

    template <class V> SelfUpdateDecision(V v) : value(std::move(v)) {}
    template <class V> bool is() const { return std::holds_alternative<V>(value); }
    template <class V> const V* get_if() const { return std::get_if<V>(&value); }
};

// The decision over an answer of the manifest query already in hand; logs its warnings.
SelfUpdateDecision decide_from(std::string_view running, Release<net::ReleaseManifest> fetched);

// Asks the release server (of the network's parties) for the launcher's own release and
// decides; never fails.
asio::awaitable<SelfUpdateDecision> decide_self_update(net::Network network, std::string running);

// The answer of `self_check`: {"state":"current"}, {"state":"unasked"} or
// {"state":"behind","from":"<running>","to":"<published>"}.
struct SelfDecision {
    enum class State { Current, Behind, Unasked };
    State state;
    std::string from;
    std::string to;

    static SelfDecision of(std::string_view running, const SelfUpdateDecision& decision);
    std::string to_json() const;
};

} // namespace kestrix::selfupdate
