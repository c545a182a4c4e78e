// Addresses and networks of the trusted BBSes, compared in their 16-byte IPv6 form.
#include "data/trusted_bbs.h"

#include <arpa/inet.h>

#include <charconv>

namespace karvel::host {

namespace {

std::optional<std::array<std::uint8_t, 16>> addressBytes(const std::string& text, bool* v4) {
    std::array<std::uint8_t, 16> bytes{};
    in_addr a4{};
    if (::inet_pton(AF_INET, text.c_str(), &a4) == 1) {
        bytes[10] = bytes[11] = 0xFF;
        const auto* p = reinterpret_cast<const std::uint8_t*>(&a4);
        for (int i = 0; i < 4; ++i) bytes[12 + i] = p[i];
        if (v4 != nullptr) *v4 = true;
        return bytes;
    }
    in6_addr a6{};
    if (::inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&a6);
        for (int i = 0; i < 16; ++i) bytes[i] = p[i];
        if (v4 != nullptr) *v4 = false;
        return bytes;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Network> parseNetwork(std::string_view text) {
    const auto slash = text.find('/');
    bool v4 = false;
    const auto bytes = addressBytes(std::string(text.substr(0, slash)), &v4);
    if (!bytes) return std::nullopt;
    Network network;
    network.bytes = *bytes;
    network.text = std::string(text);
    if (slash == std::string_view::npos) return network;
    const std::string_view digits = text.substr(slash + 1);
    int prefix = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // The end check refuses trailing characters, as in 24x. from_chars accepts a minus sign, so -1
    // gets past here and is refused by the range check.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    if (prefix < 0 || prefix > (v4 ? 32 : 128)) return std::nullopt;
    // An IPv4 prefix counts from the address's own first bit, which lies 96 bits into the 16-byte
    // form: /24 becomes 120.
    network.prefix = v4 ? prefix + 96 : prefix;
    return network;
}

bool Network::contains(std::string_view address) const {
    const auto other = addressBytes(std::string(address), nullptr);
    if (!other) return false;
    for (int bit = 0; bit < prefix; ++bit) {
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        if ((bytes[bit / 8] & mask) != ((*other)[bit / 8] & mask)) return false;
    }
    return true;
}

std::optional<std::string> tagProblem(std::string_view tag) {
    if (tag.empty() || tag.size() > 8) return "a tag must have 1 to 8 characters";
    for (char c : tag)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return "a tag may hold only letters, digits, '-' and '_'";
    return std::nullopt;
}

// Table order decides between overlapping networks, so a narrower one must stand before a wider
// one to be found. The pointer leads into table and holds only while that vector is unchanged.
const TrustedBbs* findTrustedBbs(const std::vector<TrustedBbs>& table, std::string_view address) {
    for (const auto& entry : table)
        if (entry.network.contains(address)) return &entry;
    return nullptr;
}

}  // namespace karvel::host
