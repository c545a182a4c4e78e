// The password-check queue's bookkeeping: who gets a turn, in which order, and what a node that
// finishes or leaves gives back.
#include "server/turn_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace karvel::host {
namespace {

using Ids = std::vector<int>;

TEST(TurnQueue, GrantsAtMostTheLimitAndTheRestInTheOrderTheyAsked) {
    TurnQueue queue(2);
    EXPECT_EQ(queue.ask(10), Ids{10});
    EXPECT_EQ(queue.ask(11), Ids{11});
    EXPECT_EQ(queue.ask(12), Ids{});
    EXPECT_EQ(queue.ask(13), Ids{});
    EXPECT_EQ(queue.ask(14), Ids{});
    EXPECT_EQ(queue.holding(), 2U);
    EXPECT_EQ(queue.waiting(), 3U);
    // Each turn given back goes to the one who has waited longest.
    EXPECT_EQ(queue.leave(11), Ids{12});
    EXPECT_EQ(queue.leave(10), Ids{13});
    EXPECT_EQ(queue.leave(12), Ids{14});
    EXPECT_EQ(queue.leave(13), Ids{});
    EXPECT_EQ(queue.leave(14), Ids{});
    EXPECT_EQ(queue.holding(), 0U);
    EXPECT_EQ(queue.waiting(), 0U);
}

TEST(TurnQueue, AWaiterWhoLeavesFreesNoTurnAndLosesItsPlace) {
    TurnQueue queue(1);
    queue.ask(1);
    queue.ask(2);
    queue.ask(3);
    EXPECT_EQ(queue.leave(2), Ids{});  // gave up while waiting
    EXPECT_FALSE(queue.waits(2));
    EXPECT_EQ(queue.holding(), 1U);
    EXPECT_EQ(queue.leave(1), Ids{3});  // the holder's turn skips the one who left
    EXPECT_EQ(queue.leave(2), Ids{});   // leaving twice changes nothing
    EXPECT_TRUE(queue.holds(3));
}

TEST(TurnQueue, AskingAgainKeepsTheTurnOrThePlace) {
    TurnQueue queue(1);
    queue.ask(1);
    queue.ask(2);
    EXPECT_EQ(queue.ask(1), Ids{});  // a holder does not hold twice
    EXPECT_EQ(queue.ask(2), Ids{});  // nor does a waiter queue twice
    EXPECT_EQ(queue.holding(), 1U);
    EXPECT_EQ(queue.waiting(), 1U);
    // Done, then asking again (the next password attempt): to the back of the line.
    EXPECT_EQ(queue.leave(1), Ids{2});
    EXPECT_EQ(queue.ask(1), Ids{});
    EXPECT_TRUE(queue.waits(1));
}

TEST(TurnQueue, UnknownIdsChangeNothing) {
    TurnQueue queue(1);
    queue.ask(5);
    queue.ask(6);
    EXPECT_EQ(queue.leave(99), Ids{});
    EXPECT_TRUE(queue.holds(5));
    EXPECT_TRUE(queue.waits(6));
}

TEST(TurnQueue, ARaisedLimitGrantsAtOnceALoweredOneLetsHeldTurnsRunOut) {
    TurnQueue queue(1);
    for (int id = 1; id <= 4; ++id) queue.ask(id);
    EXPECT_EQ(queue.setLimit(3), (Ids{2, 3}));
    EXPECT_EQ(queue.setLimit(1), Ids{});
    EXPECT_EQ(queue.holding(), 3U);    // nobody loses a turn already running
    EXPECT_EQ(queue.leave(1), Ids{});  // still two running, above the new limit
    EXPECT_EQ(queue.leave(2), Ids{});
    EXPECT_EQ(queue.leave(3), Ids{4});
}

TEST(TurnQueue, ALimitBelowOneMeansOne) {
    TurnQueue queue(0);
    EXPECT_EQ(queue.limit(), 1);
    EXPECT_EQ(queue.ask(1), Ids{1});
    EXPECT_EQ(queue.ask(2), Ids{});
}

}  // namespace
}  // namespace karvel::host
