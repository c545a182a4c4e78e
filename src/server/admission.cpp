// The admission decision: the address's share first, then a free number.
#include "server/admission.h"

#include <algorithm>

#include <fmt/format.h>

namespace karvel::host {

AdmissionRules admissionRules(const Config& config) {
    return {config.nodeCount, config.nodesPerAddress, config.exemptLoopback};
}

Admission decideAdmission(const AdmissionRules& rules, const std::vector<HeldNode>& held,
                          std::string_view address, const ClaimLowestFree& claim) {
    // The exemption lifts only the per-address share; a loopback caller still needs a free number
    // below and can be told all nodes are busy.
    const bool limited = !(rules.exemptLoopback && isLoopbackAddress(address));
    const auto fromAddress =
        std::count_if(held.begin(), held.end(), [&](const HeldNode& n) { return n.address == address; });
    // With a share of 2, an address holding one node passes and one holding two is refused here,
    // before claim can take a number.
    if (limited && fromAddress >= rules.nodesPerAddress)
        return {Verdict::TooManyFromAddress, 0,
                fmt::format("that address holds {} nodes already, as many as one address may",
                            rules.nodesPerAddress)};
    std::set<std::uint16_t> heldHere;
    for (const auto& node : held) heldHere.insert(node.number);
    if (const auto node = claim(rules.nodeCount, heldHere)) return {Verdict::Admit, *node, ""};
    return {Verdict::AllNodesBusy, 0, fmt::format("all {} nodes are busy", rules.nodeCount)};
}

bool isLoopbackAddress(std::string_view address) {
    // The dot keeps the match to a first octet of exactly 127, and ::1 is compared whole because
    // as a prefix it would also match ::1234.
    return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

}  // namespace karvel::host
