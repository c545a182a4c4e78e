// Reading the game's settlement lines and writing the forfeit and void lines.
#include "data/hand_text.h"

#include <fmt/format.h>

#include <charconv>

#include "host/vocabulary.h"

namespace karvel::host {

namespace {

constexpr std::string_view prefix = "Karvel ";
constexpr std::string_view wins = " : User wins ";
constexpr std::string_view loses = " : User loses ";

// Takes a whole number and one blank, then "Min" or "Kb", from the front of `rest`.
bool takeAmount(std::string_view& rest, std::int32_t& amount, WagerKind& kind) {
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), amount);
    if (ec != std::errc{} || end == rest.data()) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (rest.starts_with(" Min")) {
        kind = WagerKind::Time;
        rest.remove_prefix(4);
    } else if (rest.starts_with(" Kb")) {
        kind = WagerKind::Kb;
        rest.remove_prefix(3);
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::optional<Settlement> parseSettlement(std::string_view text) {
    if (!text.starts_with(prefix)) return std::nullopt;
    const std::size_t versionEnd = text.find(" : ");
    if (versionEnd == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(versionEnd);
    Settlement settlement;
    std::int32_t amount = 0;
    if (rest.starts_with(loses)) {
        rest.remove_prefix(loses.size());
        if (!takeAmount(rest, amount, settlement.kind) || !rest.empty()) return std::nullopt;
        settlement.rank = "Nothing";
        return settlement;
    }
    if (!rest.starts_with(wins)) return std::nullopt;
    rest.remove_prefix(wins.size());
    if (!takeAmount(rest, amount, settlement.kind)) return std::nullopt;
    if (!rest.starts_with(" (") || !rest.ends_with(")") || rest.size() < 4) return std::nullopt;
    settlement.payout = amount;
    settlement.rank = std::string(rest.substr(2, rest.size() - 3));
    return settlement;
}

std::string forfeitText(WagerKind kind, std::int32_t stake) {
    return fmt::format("Karvel {} : hand not finished, stake of {} {} forfeited", versionText, stake,
                       kind == WagerKind::Kb ? "Kb" : "Min");
}

std::string voidText(WagerKind kind, std::int32_t stake) {
    return fmt::format("Karvel {} : hand cut short by the system's stop, stake of {} {} given back",
                       versionText, stake, kind == WagerKind::Kb ? "Kb" : "Min");
}

}  // namespace karvel::host
