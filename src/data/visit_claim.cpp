// The online mark and the node number, claimed together for a visit.
#include "data/visit_claim.h"

#include <fmt/format.h>

#include "data/data_folder.h"

namespace karvel::host {

std::string alreadyOnlineWords(std::string_view name) {
    return fmt::format("{} is on another node already.", name);
}

std::variant<VisitClaim, VisitRefusal> claimVisit(const std::filesystem::path& dataDir, std::string_view name,
                                                  std::string_view callerKey,
                                                  std::optional<std::uint16_t> node, int nodeCount) {
    // Taken before the node, so a caller who is already online is refused without a node number
    // being claimed for them.
    auto caller = OnlineMarker::claim(dataDir / onlineFolderName, callerKey);
    if (!caller) return VisitRefusal{alreadyOnlineWords(name)};
    // A named node is tried alone: when it is taken, the visit is refused, not moved to a free
    // number. nodeCount bounds only the search, so a named node is not compared with it here.
    auto claimed = node ? NodeClaim::claim(dataDir, *node) : NodeClaim::claimLowestFree(dataDir, nodeCount);
    if (!claimed) {
        if (node) return VisitRefusal{fmt::format("Node {} is in use by another visit.", *node)};
        return VisitRefusal{fmt::format("All {} nodes are in use.", nodeCount)};
    }
    return VisitClaim{std::move(*caller), std::move(*claimed)};
}

}  // namespace karvel::host
