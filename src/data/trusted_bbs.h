// The BBSes trusted to link their callers to us over rlogin: each entry of karvel.toml's
// [[trusted_bbs]] names an address or a network and the tag its callers are kept under.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karvel::host {

// An address or a network ("192.0.2.7", "192.0.2.0/24", "2001:db8::/32"), IPv4 also matching
// its IPv4-in-IPv6 form.
struct Network {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 as ::ffff:a.b.c.d
    int prefix = 128;                      // bits that must match, counted in the 16-byte form
    std::string text;                      // as written

    bool contains(std::string_view address) const;
};

// nullopt for anything that is not an address or address/prefix.
std::optional<Network> parseNetwork(std::string_view text);

struct TrustedBbs {
    Network network;
    std::string tag;  // 1..8 letters, digits, '-' or '_'; the origin of its callers' accounts
};

// The tag rule for trusted BBSes, in words when `tag` breaks it.
std::optional<std::string> tagProblem(std::string_view tag);

// The first entry whose network holds `address`, or nullptr.
const TrustedBbs* findTrustedBbs(const std::vector<TrustedBbs>& table, std::string_view address);

}  // namespace karvel::host
