// Whether a caller gets a node, decided as a pure function of the configuration's limits in force
// (re-read at every SIGHUP), the nodes this server's processes hold and the caller's address: turned
// away while its address holds as many nodes as one address may (loopback exempt when karvel.toml
// says so), else given the lowest number nobody holds, else turned away as all nodes are busy.
// The claim of the number, which takes a lock file, is handed in by the caller of the decision.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/config.h"

namespace karvel::host {

// The limits of the configuration that admission reads.
struct AdmissionRules {
    int nodeCount = 1;
    int nodesPerAddress = 1;
    bool exemptLoopback = false;
};
AdmissionRules admissionRules(const Config& config);

// A node one of the server's processes holds, and the address of its caller.
struct HeldNode {
    std::uint16_t number = 0;
    std::string address;
};

enum class Verdict {
    Admit,               // the caller has node `node`
    TooManyFromAddress,  // its address holds its share of the nodes already
    AllNodesBusy,        // every number is held, here or by another host on the data folder
};

struct Admission {
    Verdict verdict = Verdict::AllNodesBusy;
    std::uint16_t node = 0;  // with Admit
    std::string why;         // the log's reason when the caller is turned away
    bool operator==(const Admission&) const = default;
};

// Takes the lowest free number of 1..count, passing over `heldHere` without a try; nullopt when
// all are held. The parent's claims a lock file (NodeClaim::claimLowestFree) and keeps it.
using ClaimLowestFree =
    std::function<std::optional<std::uint16_t>(int count, const std::set<std::uint16_t>& heldHere)>;

// The decision for a caller from `address`. `claim` is asked only once the address may call; what
// it throws (a lock file that cannot be opened) passes through, for the parent to turn away with.
Admission decideAdmission(const AdmissionRules& rules, const std::vector<HeldNode>& held,
                          std::string_view address, const ClaimLowestFree& claim);

// 127.0.0.0/8 and ::1, also written as IPv4 in IPv6: the callers that karvel.toml may exempt
// from the nodes-per-address limit.
bool isLoopbackAddress(std::string_view address);

inline constexpr std::string_view allNodesBusyText = "All nodes are busy. Please call again later.\r\n";
inline constexpr std::string_view tooManyFromAddressText =
    "Too many calls from your address at once. Please call again later.\r\n";

}  // namespace karvel::host
