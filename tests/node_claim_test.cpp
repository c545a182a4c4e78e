// Node claims: one holder per number across processes, the lowest free number, a claim handed to a
// forked child, looking without taking, and the holder's status as `karvel who` reads it.
#include "data/node_claim.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "support/shell.h"
#include "support/temp_folder.h"

namespace karvel::host {
namespace {

namespace fs = std::filesystem;

class NodeClaims : public ::testing::Test {
  protected:
    void SetUp() override {}
    void TearDown() override { fs::remove_all(dir); }
    test::TempFolder temp{"node-claim-test"};
    std::filesystem::path dir = temp.path();
};

TEST_F(NodeClaims, ANumberHasOneHolderAndIsFreeAgainWhenTheClaimEnds) {
    {
        auto first = NodeClaim::claim(dir, 3);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->node(), 3);
        EXPECT_FALSE(NodeClaim::claim(dir, 3));  // even in the same process
        EXPECT_TRUE(NodeClaim::held(dir, 3));
        EXPECT_FALSE(NodeClaim::held(dir, 4));
    }
    EXPECT_FALSE(NodeClaim::held(dir, 3));
    EXPECT_TRUE(NodeClaim::claim(dir, 3));
    EXPECT_FALSE(NodeClaim::claim(dir, 0));  // there is no node 0
    EXPECT_EQ(fs::status(dir / "nodes").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(NodeClaims, TheLowestFreeNumberSkipsHeldOnesAndRunsOut) {
    auto one = NodeClaim::claim(dir, 1);
    auto three = NodeClaim::claim(dir, 3);
    auto next = NodeClaim::claimLowestFree(dir, 4);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->node(), 2);
    auto last = NodeClaim::claimLowestFree(dir, 4);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->node(), 4);
    EXPECT_FALSE(NodeClaim::claimLowestFree(dir, 4));
}

// Numbers the caller says it holds itself are passed over without opening their lock files; a
// number held elsewhere is still found held by trying it.
TEST_F(NodeClaims, NumbersHeldHereArePassedOverWithoutATry) {
    auto elsewhere = NodeClaim::claim(dir, 3);
    auto next = NodeClaim::claimLowestFree(dir, 6, {1, 2, 4});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->node(), 5);
    EXPECT_FALSE(fs::exists(dir / "nodes" / "1.lock"));
    EXPECT_FALSE(fs::exists(dir / "nodes" / "2.lock"));
    EXPECT_FALSE(fs::exists(dir / "nodes" / "4.lock"));
    EXPECT_EQ(NodeClaim::numbersWithLockFiles(dir), (std::vector<std::uint16_t>{3, 5}));
    auto last = NodeClaim::claimLowestFree(dir, 6, {1, 2, 4, 5});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->node(), 6);
    EXPECT_FALSE(NodeClaim::claimLowestFree(dir, 6, {1, 2, 4, 5, 6}));
}

TEST_F(NodeClaims, LookingDoesNotGetInTheWayOfAClaim) {
    // Another process looks at node 2 as fast as it can while this one claims and lets go of it:
    // a look that took the lock even for a moment would make some of these claims fail.
    ASSERT_TRUE(NodeClaim::claim(dir, 2));  // makes the lock file
    const pid_t looker = fork();
    if (looker == 0) {
        for (int i = 0; i < 200000; ++i) (void)NodeClaim::held(dir, 2);
        _exit(0);
    }
    ASSERT_GT(looker, 0);
    int refused = 0;
    for (int i = 0; i < 20000; ++i) refused += NodeClaim::claim(dir, 2) ? 0 : 1;
    int status = 0;
    ASSERT_EQ(waitpid(looker, &status, 0), looker);
    EXPECT_EQ(refused, 0);
}

TEST_F(NodeClaims, AClaimHandedToAForkedChildIsHeldUntilTheChildEnds) {
    auto claimed = NodeClaim::claim(dir, 5);
    ASSERT_TRUE(claimed);
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
        char c = 0;
        [[maybe_unused]] auto w = write(ready[1], "r", 1);
        [[maybe_unused]] auto r = read(release[0], &c, 1);  // holds the inherited lock until told
        _exit(0);
    }
    ASSERT_GT(child, 0);
    claimed->handOver();  // the parent's copy is closed; the child's keeps the number
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_TRUE(NodeClaim::held(dir, 5));
    EXPECT_FALSE(NodeClaim::claim(dir, 5));
    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(NodeClaim::held(dir, 5));
    EXPECT_TRUE(NodeClaim::claim(dir, 5));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST_F(NodeClaims, TheHolderSaysWhoIsOnAndWhatTheyDo) {
    auto two = NodeClaim::claim(dir, 2);
    auto seven = NodeClaim::claim(dir, 7);
    ASSERT_TRUE(two && seven);
    two->setStatus({2, "Tess", "telnet", 1766390400, "login"});
    two->setStatus({2, "Tess Ode", "telnet", 1766390400, "hand"});
    seven->setStatus({7, "Ann\tB\nC", "door DOORS", 1766390500, "menu"});  // tab and line end made blanks
    { auto gone = NodeClaim::claim(dir, 9); }                              // not held: not listed
    const auto nodes = NodeClaim::heldNodes(dir);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].node, 2);
    EXPECT_EQ(nodes[0].caller, "Tess Ode");
    EXPECT_EQ(nodes[0].wayIn, "telnet");
    EXPECT_EQ(nodes[0].since, 1766390400);
    EXPECT_EQ(nodes[0].doing, "hand");
    EXPECT_EQ(nodes[1].node, 7);
    EXPECT_EQ(nodes[1].caller, "Ann B C");
    EXPECT_EQ(nodes[1].wayIn, "door DOORS");
    EXPECT_EQ(nodes[1].doing, "menu");
}

TEST_F(NodeClaims, AStatusLeftByADeadVisitIsNotTheNextOnes) {
    {
        auto old = NodeClaim::claim(dir, 4);
        old->setStatus({4, "Gone", "telnet", 1, "hand"});
    }
    auto fresh = NodeClaim::claim(dir, 4);
    ASSERT_TRUE(fresh);
    const auto nodes = NodeClaim::heldNodes(dir);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].caller, "");
    EXPECT_EQ(nodes[0].doing, "");
}

}  // namespace
}  // namespace karvel::host
