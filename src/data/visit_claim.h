// What every host takes before a caller's visit begins, the same way whichever way the caller
// came in: the caller's online mark (one visit per caller at a time) and a node number no live
// visit holds. Held for the length of the visit; the kernel lets go of both however it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "data/node_claim.h"
#include "data/online_mark.h"

namespace karvel::host {

struct VisitClaim {
    OnlineMarker caller;
    NodeClaim node;
};

// Why a visit cannot begin, in words for the caller and the operator.
struct VisitRefusal {
    std::string text;
};

// The words a caller already on another node is refused with ("Ann is on another node
// already."), the same whichever way either visit came in.
std::string alreadyOnlineWords(std::string_view name);

// Claims `callerKey`'s online mark and then node `node` (a door's node from its BBS), or the lowest
// free number of 1..nodeCount when no node is named; a caller already online is refused in
// alreadyOnlineWords(name). Throws std::runtime_error when the marks' files cannot be used.
std::variant<VisitClaim, VisitRefusal> claimVisit(const std::filesystem::path& dataDir, std::string_view name,
                                                  std::string_view callerKey,
                                                  std::optional<std::uint16_t> node, int nodeCount);

}  // namespace karvel::host
