// Admission as a table of cases, without sockets: the configuration's limits, the nodes held and
// the caller's address in, the decision out, with the claim of a number played by a stand-in that
// records what it was asked.
#include "server/admission.h"

#include <gtest/gtest.h>

namespace karvel::host {
namespace {

// The claim as the lock files would answer it: the lowest number of 1..count that neither this
// server's nodes nor another host (`elsewhere`) holds.
struct StandInClaim {
    // Numbers another host holds. The table fills it in per case, and the claim only reads it.
    std::set<std::uint16_t> elsewhere;
    // Stays false when decideAdmission answers without calling the claim, which is how the table
    // tells a refusal by share from one for want of a node.
    bool asked = false;
    // The set decideAdmission handed over. It is empty until the claim is called, so it means
    // something only when asked is true.
    std::set<std::uint16_t> passedOver;
    // Has the shape decideAdmission calls: the configured count and the numbers held here in, a
    // number or nothing out. With count 4, heldHere {1, 2} and elsewhere {3}, it passes over 1, 2
    // and 3 and returns 4.
    std::optional<std::uint16_t> operator()(int count, const std::set<std::uint16_t>& heldHere) {
        asked = true;
        passedOver = heldHere;
        // Counts in int, since a 16-bit counter could never exceed a count of 65535 and the loop
        // would not end.
        for (int n = 1; n <= count; ++n) {
            const auto number = static_cast<std::uint16_t>(n);
            if (heldHere.count(number) == 0 && elsewhere.count(number) == 0) return number;
        }
        // Nothing free: count 3 with 1 held here and 2 and 3 elsewhere ends here, and the decision
        // expected of that is AllNodesBusy.
        return std::nullopt;
    }
};

TEST(Admission, DecidesEveryCaseAsTheServerDoes) {
    // Both nodes belong to one address. At a share of 2 that address is full, while a caller from
    // elsewhere gets 3, the lowest number left.
    const std::vector<HeldNode> twoFromOne{{1, "10.0.0.9"}, {2, "10.0.0.9"}};
    // Two spellings of loopback, holding both nodes of a server of two.
    const std::vector<HeldNode> twoLoopback{{1, "127.0.0.1"}, {2, "::1"}};
    // Fits only the rows where the share is 2 and the address holds 2. The row with a share of one
    // spells out its own text.
    const std::string tooMany = "that address holds 2 nodes already, as many as one address may";
    // The rows are filled by position, so a field added or moved here has to be added or moved in
    // each row.
    const struct {
        const char* name;
        // By position: the number of nodes, the share of one address, and whether loopback is
        // exempt from that share.
        AdmissionRules rules;
        std::vector<HeldNode> held;
        const char* address;
        std::set<std::uint16_t> elsewhere;
        Admission expected;
        // False in the rows refused for the address's share, because that check comes before the
        // claim. True where the nodes are all busy, since only the claim knows what other hosts
        // hold.
        bool claimAsked;
    } cases[] = {
        {"the first caller has node 1", {4, 2, false}, {}, "10.0.0.1", {}, {Verdict::Admit, 1, ""}, true},
        {"the lowest free number, past the server's own",
         {4, 2, false},
         twoFromOne,
         "10.0.0.1",
         {},
         {Verdict::Admit, 3, ""},
         true},
        {"past a number another host holds",
         {4, 2, false},
         twoFromOne,
         "10.0.0.1",
         {3},
         {Verdict::Admit, 4, ""},
         true},
        {"a gap left by an ended node is filled first",
         {4, 4, false},
         {{2, "a"}, {3, "b"}},
         "c",
         {},
         {Verdict::Admit, 1, ""},
         true},
        {"every node held",
         {2, 4, false},
         {{1, "a"}, {2, "b"}},
         "c",
         {},
         {Verdict::AllNodesBusy, 0, "all 2 nodes are busy"},
         true},
        {"every node held, some elsewhere",
         {3, 4, false},
         {{1, "a"}},
         "c",
         {2, 3},
         {Verdict::AllNodesBusy, 0, "all 3 nodes are busy"},
         true},
        {"an address at its share",
         {4, 2, false},
         twoFromOne,
         "10.0.0.9",
         {},
         {Verdict::TooManyFromAddress, 0, tooMany},
         false},
        {"an address at its share even with nodes free elsewhere",
         {8, 2, true},
         twoFromOne,
         "10.0.0.9",
         {},
         {Verdict::TooManyFromAddress, 0, tooMany},
         false},
        {"a share of one",
         {4, 1, false},
         {{1, "x"}},
         "x",
         {},
         {Verdict::TooManyFromAddress, 0, "that address holds 1 nodes already, as many as one address may"},
         false},
        {"below its share", {4, 3, false}, twoFromOne, "10.0.0.9", {}, {Verdict::Admit, 3, ""}, true},
        {"loopback is held to its share unless exempt",
         {4, 2, false},
         {{1, "127.0.0.1"}, {2, "127.0.0.1"}},
         "127.0.0.1",
         {},
         {Verdict::TooManyFromAddress, 0, tooMany},
         false},
        {"exempt loopback passes its share",
         {4, 2, true},
         {{1, "127.0.0.1"}, {2, "127.0.0.1"}},
         "127.0.0.1",
         {},
         {Verdict::Admit, 3, ""},
         true},
        {"exempt loopback still needs a free node",
         {2, 1, true},
         twoLoopback,
         "127.0.0.1",
         {},
         {Verdict::AllNodesBusy, 0, "all 2 nodes are busy"},
         true},
        {"::1 is loopback too", {4, 1, true}, {{1, "::1"}}, "::1", {}, {Verdict::Admit, 2, ""}, true},
        {"IPv4 loopback in IPv6 is loopback",
         {4, 1, true},
         {{1, "::ffff:127.0.0.1"}},
         "::ffff:127.0.0.1",
         {},
         {Verdict::Admit, 2, ""},
         true},
        {"addresses count apart",
         {4, 1, false},
         {{1, "10.0.0.1"}},
         "10.0.0.2",
         {},
         {Verdict::Admit, 2, ""},
         true},
        {"an address's share counts its nodes, not the numbers",
         {4, 2, false},
         {{4, "x"}},
         "x",
         {},
         {Verdict::Admit, 1, ""},
         true},
    };
    for (const auto& c : cases) {
        // A new claim for each row, or asked and passedOver would carry over from the row before.
        StandInClaim claim;
        claim.elsewhere = c.elsewhere;
        // The lambda takes the claim by reference, so what the call records is still there to
        // check afterwards.
        const Admission got = decideAdmission(
            c.rules, c.held, c.address,
            [&](int count, const std::set<std::uint16_t>& heldHere) { return claim(count, heldHere); });
        EXPECT_EQ(got.verdict, c.expected.verdict) << c.name;
        EXPECT_EQ(got.node, c.expected.node) << c.name;
        EXPECT_EQ(got.why, c.expected.why) << c.name;
        EXPECT_EQ(claim.asked, c.claimAsked) << c.name;
        // A claim that was not asked has an empty passedOver, which would wrongly differ from the
        // numbers held, such as {1, 2}.
        if (!claim.asked) continue;
        std::set<std::uint16_t> own;
        // Takes the numbers of all held nodes whatever their address, since a number is taken no
        // matter who has it.
        for (const auto& node : c.held) own.insert(node.number);
        // The claim passes over the numbers the server's own nodes hold without trying their files.
        EXPECT_EQ(claim.passedOver, own) << c.name;
    }
}

// What a SIGHUP's re-read brings in is what the next caller is decided by.
TEST(Admission, TheRulesAreTheConfigurationsOfTheMoment) {
    // The held nodes and the caller stay the same for all four configurations, so only the
    // configuration can change the outcome.
    const std::vector<HeldNode> held{{1, "127.0.0.1"}, {2, "127.0.0.1"}};
    // Parses the text and derives the rules anew on each call. The claim has nothing held
    // elsewhere, so with four nodes it gives 3.
    const auto decide = [&](const char* toml) {
        const Config config = parseConfig(toml, "karvel.toml");
        return decideAdmission(admissionRules(config), held, "127.0.0.1",
                               [](int count, const std::set<std::uint16_t>& heldHere) {
                                   return StandInClaim{}(count, heldHere);
                               });
    };
    const char* before = "[system]\nnodes = 4\n[serve]\nnodes_per_address = 2\nexempt_loopback = false\n";
    const char* exempt = "[system]\nnodes = 4\n[serve]\nnodes_per_address = 2\nexempt_loopback = true\n";
    // The share of 8 lets the third caller through to the claim, which finds 1 and 2 both taken.
    const char* fewer = "[system]\nnodes = 2\n[serve]\nnodes_per_address = 8\n";
    // No exemption is named here: two held is below the share of 3, so the caller passes on the
    // share alone.
    const char* more = "[system]\nnodes = 4\n[serve]\nnodes_per_address = 3\n";
    EXPECT_EQ(decide(before).verdict, Verdict::TooManyFromAddress);
    EXPECT_EQ(decide(exempt), (Admission{Verdict::Admit, 3, ""}));
    EXPECT_EQ(decide(fewer), (Admission{Verdict::AllNodesBusy, 0, "all 2 nodes are busy"}));
    EXPECT_EQ(decide(more), (Admission{Verdict::Admit, 3, ""}));
}

// A claim that cannot open a lock file is not a decision: its error reaches the parent as it was.
TEST(Admission, AClaimThatFailsPassesItsErrorOn) {
    // With no node held the share check passes, so the claim is reached and can throw.
    EXPECT_THROW(decideAdmission({4, 2, false}, {}, "10.0.0.1",
                                 [](int, const std::set<std::uint16_t>&) -> std::optional<std::uint16_t> {
                                     throw std::runtime_error("nodes/1.lock: Too many open files");
                                 }),
                 std::runtime_error);
}

TEST(LoopbackAddress, OnlyThisMachinesAddressesCount) {
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},  {"127.1.2.3", true},  {"::1", true},  {"::ffff:127.0.0.1", true},
        {"10.0.0.1", false},  {"128.0.0.1", false}, {"::2", false}, {"::ffff:10.0.0.1", false},
        {"1.127.0.0", false}, {"fe80::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLoopbackAddress(c.address), c.loopback) << c.address;
}

}  // namespace
}  // namespace karvel::host
