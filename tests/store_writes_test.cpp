// The writes the store keeper makes for the nodes: the packets both ways, the batch of writes in
// one transaction (one that fails undone alone, a failed commit told to all), a node's side when no
// keeper listens or one takes a write and never answers, and many processes saving at once through
// a real keeper.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "data/account_store.h"
#include "data/store_writes.h"
#include "server/store_keeper.h"
#include "support/temp_folder.h"

namespace karvel::test {
namespace {

using host::CounterChange;
using host::StoreWrite;
using host::StoreWriteResult;

// Tests the writes at three depths. The packet tests send sample writes and results through encode
// and decode and compare them field by field. Two fixture tests hand a batch straight to
// applyWrites on a store with two accounts. The others go through a StoreWriter at a socket
// address: one with nobody listening, one with a listener that closes without an answer, and one
// with a real StoreKeeper. Writes are mostly built by save(), and caller() asks the store for the
// account afterwards, so that what was reported can be held against what was stored.
void expectSame(const StoreWrite& a, const StoreWrite& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.origin, b.origin);
    EXPECT_EQ(a.hand, b.hand);
    // A Forfeit is settled by the four fields above; only the other writes are compared by their
    // change.
    if (a.kind == StoreWrite::Kind::Forfeit) return;
    const CounterChange &x = a.change, &y = b.change;
    EXPECT_EQ(x.time, y.time);
    EXPECT_EQ(x.kb, y.kb);
    EXPECT_EQ(x.flags, y.flags);
    EXPECT_EQ(x.day, y.day);
    // A failed ASSERT returns from this function, so neither optional is read when only one side
    // has a value; the calling test itself goes on.
    ASSERT_EQ(x.open.has_value(), y.open.has_value());
    if (x.open) {
        EXPECT_EQ(x.open->kind, y.open->kind);
        EXPECT_EQ(x.open->stake, y.open->stake);
        EXPECT_EQ(x.open->node, y.open->node);
        EXPECT_EQ(x.open->wayIn, y.open->wayIn);
    }
    ASSERT_EQ(x.settle.has_value(), y.settle.has_value());
    if (x.settle) {
        EXPECT_EQ(x.settle->hand, y.settle->hand);
        EXPECT_EQ(x.settle->payout, y.settle->payout);
        EXPECT_EQ(x.settle->rank, y.settle->rank);
    }
}

// Built once and shared by reference. The samples cover a change with neither opening nor
// settlement, one with an opening, one with both, and a forfeit. Among their values are a negative
// time, 32 set flag bits, a node of 65535, a hand number of 2^40 that 32 bits cannot hold, and a
// name with a zero byte inside, which needs its length of 10 given or it would end at "nul".
const std::vector<StoreWrite>& sampleWrites() {
    static const std::vector<StoreWrite> writes{
        {.kind = StoreWrite::Kind::Save,
         .name = "Ann",
         .origin = "",
         .change = {.time = 0, .kb = 0, .flags = 0, .day = "2026-12-25"}},
        {.kind = StoreWrite::Kind::Save,
         .name = "Bo\xc3\xa9",
         .origin = "DOORS",
         .change = {.time = -3,
                    .kb = 70000,
                    .flags = 0xFFFFFFFFu,
                    .day = "2026-01-01",
                    .open =
                        CounterChange::Opening{
                            .kind = WagerKind::Kb, .stake = 250, .node = 65535, .wayIn = "door"}}},
        {.kind = StoreWrite::Kind::Save,
         .name = std::string("nul\0inside", 10),
         .origin = "",
         .change = {.time = 5,
                    .day = "2026-02-02",
                    .open =
                        CounterChange::Opening{
                            .kind = WagerKind::Time, .stake = 2, .node = 1, .wayIn = "telnet"},
                    .settle = CounterChange::Settling{.hand = 1LL << 40, .payout = 9, .rank = "Full House"}}},
        {.kind = StoreWrite::Kind::Forfeit, .name = {}, .origin = {}, .hand = 123456789012LL},
    };
    return writes;
}

TEST(StoreWritePackets, EveryWriteComesBackAsItWentAndNoPartOfOneIsTakenForAWrite) {
    for (const auto& write : sampleWrites()) {
        SCOPED_TRACE(write.name);
        const std::string packet = host::encodeWrite(write);
        const auto back = host::decodeWrite(packet);
        ASSERT_TRUE(back);
        expectSame(write, *back);
        // cut is the number of bytes kept, from none up to all but the last one.
        for (std::size_t cut = 0; cut < packet.size(); ++cut)
            EXPECT_FALSE(host::decodeWrite(std::string_view(packet).substr(0, cut))) << "cut at " << cut;
        // The zero is added as a char; as the string literal "\0" it would add nothing.
        EXPECT_FALSE(host::decodeWrite(packet + '\0')) << "a byte too many";
    }
    // Nine bytes each: a first byte of 0, 3 or 255, then eight zeros.
    for (const char kind : {'\0', '\3', '\xff'})
        EXPECT_FALSE(host::decodeWrite(std::string(1, kind) + std::string(8, '\0')));
}

// Fields left out of these initialisers are compared too, so defaults must survive the trip as
// well as set values.
TEST(StoreWritePackets, EveryResultComesBackAsItWentAndNoPartOfOneIsTakenForAResult) {
    const std::vector<StoreWriteResult> results{
        {.outcome = StoreWriteResult::Outcome::Done,
         .error = "",
         .saved = {.time = 7, .kb = -2, .openedHand = 99}},
        {.outcome = StoreWriteResult::Outcome::Done, .error = "", .saved = {}, .forfeited = true},
        {.outcome = StoreWriteResult::Outcome::Busy, .error = "karvel.db: locked"},
        {.outcome = StoreWriteResult::Outcome::Failed, .error = "disk full"},
    };
    for (const auto& r : results) {
        SCOPED_TRACE(r.error);
        const std::string packet = host::encodeResult(r);
        const auto back = host::decodeResult(packet);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->outcome, r.outcome);
        EXPECT_EQ(back->error, r.error);
        EXPECT_EQ(back->saved.time, r.saved.time);
        EXPECT_EQ(back->saved.kb, r.saved.kb);
        EXPECT_EQ(back->saved.openedHand, r.saved.openedHand);
        EXPECT_EQ(back->forfeited, r.forfeited);
        for (std::size_t cut = 0; cut < packet.size(); ++cut)
            EXPECT_FALSE(host::decodeResult(std::string_view(packet).substr(0, cut))) << "cut at " << cut;
    }
}

// Members are built in the order declared and destroyed in reverse: temp has to exist before store
// opens its file there, and outlives it.
class StoreWritesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"Ann", "Bob"}) store.create(name, 10, 0, day);
    }
    // Builds a Save that changes counters only; a test that wants a hand opened or settled fills
    // in change.open or change.settle afterwards. The name is not looked up, so a write for an
    // unknown caller can be made too.
    StoreWrite save(const std::string& name, int time, int kb = 0) {
        CounterChange change;
        change.time = time;
        change.kb = kb;
        change.day = day;
        return {.kind = StoreWrite::Kind::Save, .name = name, .origin = "", .change = change};
    }
    // Only for names the store is known to hold, since the result of find is dereferenced
    // unchecked.
    host::CallerRecord caller(const std::string& name) { return *store.find(name); }

    TempFolder temp{"store-writes-test"};
    host::AccountStore store{temp.path() / "karvel.db"};
    // Taken once per test, so that accounts and writes carry the same date even if midnight passes
    // meanwhile.
    const std::string day = host::today();
};

// The second write names no account and the third fails at its settlement; the other three must
// stay. Ann's 3 and 2 add up to 5, while Bob's 4 is undone and his 20 kb are kept.
TEST_F(StoreWritesTest, AWriteThatFailsInABatchIsUndoneAloneAndTheOthersAreCommitted) {
    std::vector<StoreWrite> writes{save("Ann", 3), save("Nobody", 1), save("Bob", 4), save("Bob", 0, 20),
                                   save("Ann", 2)};
    // Its counter change runs before the settlement of a hand that is not open fails.
    writes[2].change.settle = CounterChange::Settling{.hand = 999, .payout = 1, .rank = "Pair"};
    // Comes right after Bob's failed write, so it also shows that undoing one write leaves the
    // next for the same caller whole.
    writes[3].change.open =
        CounterChange::Opening{.kind = WagerKind::Kb, .stake = 20, .node = 2, .wayIn = "telnet"};
    // Results stand in the order of the writes; the indexes below rest on that.
    const auto results = host::applyWrites(store.database(), writes);
    ASSERT_EQ(results.size(), writes.size());
    EXPECT_EQ(results[0].outcome, StoreWriteResult::Outcome::Done);
    EXPECT_EQ(results[0].saved.time, 3);
    EXPECT_EQ(results[1].outcome, StoreWriteResult::Outcome::Failed);
    EXPECT_NE(results[1].error.find("Nobody"), std::string::npos) << results[1].error;
    EXPECT_EQ(results[2].outcome, StoreWriteResult::Outcome::Failed);
    EXPECT_NE(results[2].error.find("hand 999"), std::string::npos) << results[2].error;
    EXPECT_EQ(results[3].outcome, StoreWriteResult::Outcome::Done);
    ASSERT_TRUE(results[3].saved.openedHand);
    EXPECT_EQ(results[4].saved.time, 5) << "the second change adds to what the first left";

    EXPECT_EQ(caller("Ann").account.timeCounter, 5);
    EXPECT_EQ(caller("Bob").account.timeCounter, 0) << "the failed write's counter change stayed";
    EXPECT_EQ(caller("Bob").account.kbCounter, 20);
    EXPECT_FALSE(store.find("Nobody"));
    const auto hands = store.hands();
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_EQ(hands[0].id, *results[3].saved.openedHand);
    EXPECT_EQ(hands[0].stake, 20);
}

// Both writes are good in themselves and only the commit is refused, so no write may be reported
// as Done before the commit has gone through.
TEST_F(StoreWritesTest, ACommitThatFailsIsToldToEveryWriteAndWritesNothing) {
    // A commit hook that returns non-zero makes SQLite turn the commit into a rollback.
    sqlite3_commit_hook(
        store.database().handle(), [](void*) { return 1; }, nullptr);
    const std::vector<StoreWrite> writes{save("Ann", 3), save("Bob", 0, 1)};
    const auto results = host::applyWrites(store.database(), writes);
    // Removed before the store is used further, or it would refuse later commits on this
    // connection too.
    sqlite3_commit_hook(store.database().handle(), nullptr, nullptr);
    for (const auto& r : results) EXPECT_EQ(r.outcome, StoreWriteResult::Outcome::Failed);
    EXPECT_EQ(caller("Ann").account.timeCounter, 0);
    EXPECT_EQ(caller("Bob").account.kbCounter, 0);
}

// A name in the abstract namespace no one else uses.
std::string freshAddress() {
    return host::newWritesAddress() + "-test";
}

// An empty result from submit means that nothing was handed over, so the store may write by
// itself. The counter shows it: 2 from saveChanges alone, not 3 with the submitted 1.
TEST_F(StoreWritesTest, WithNoKeeperListeningTheStoreWritesItself) {
    auto writer = std::make_shared<host::StoreWriter>(freshAddress(), store.file());
    EXPECT_FALSE(writer->submit(save("Ann", 1)));
    store.writeThrough(writer);
    EXPECT_EQ(store.saveChanges("Ann", "", save("Ann", 2).change).time, 2);
    EXPECT_EQ(caller("Ann").account.timeCounter, 2);
}

// Once the packet is taken, the node cannot know whether the change was made, and writing it again
// could count the 4 twice. So saveChanges has to throw, and the counter stays at 0.
TEST_F(StoreWritesTest, AWriteTakenAndNeverAnsweredFailsAndIsNotWrittenAgainByTheNode) {
    const std::string address = freshAddress();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zero left in sun_path[0] puts the name in Linux's abstract namespace, so the address is
    // copied from the second byte on and no socket file appears.
    std::memcpy(addr.sun_path + 1, address.data(), address.size());
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // The length covers the family, the leading zero and the name. Each counted byte is part of an
    // abstract name, so passing sizeof addr would bind a different, zero-padded one.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size())),
              0);
    // Listening starts before the thread and the writer, so a connect succeeds even if accept has
    // not been reached yet.
    ASSERT_EQ(::listen(listener, 4), 0);
    // A keeper that dies with the write in hand: takes the packet, closes without an answer.
    std::thread taker([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        char packet[host::storeWritePacketLimit];
        // Received before the close, so that the write counts as taken and not as one that never
        // arrived.
        [[maybe_unused]] const auto got = ::recv(fd, packet, sizeof packet, 0);
        ::close(fd);
    });
    store.writeThrough(std::make_shared<host::StoreWriter>(address, store.file()));
    try {
        store.saveChanges("Ann", "", save("Ann", 4).change);
        ADD_FAILURE() << "a save with no answer was taken as done";
    } catch (const host::StoreError& e) {
        EXPECT_NE(std::string(e.what()).find(store.file()), std::string::npos) << e.what();
    }
    // The thread uses listener, so it has to end before that is closed.
    taker.join();
    ::close(listener);
    store.writeThrough(nullptr);
    EXPECT_EQ(caller("Ann").account.timeCounter, 0) << "the node wrote the change itself as well";
}

// Writer i saves 1 time and i kb, the even ones for Ann and the odd ones for Bob. Each ends with a
// time of 20; the kb are 0+2+...+38 = 380 for Ann and 1+3+...+39 = 400 for Bob.
TEST_F(StoreWritesTest, FortyProcessesSavingAtOnceThroughTheKeeperLoseNoChange) {
    constexpr int writers = 40;
    // Comes before the forks, as an SQLite connection must not be carried over into a child.
    store.release();
    const std::string address = freshAddress();
    host::StoreKeeper keeper(
        {.storeFile = temp.path() / "karvel.db", .writesAddress = address, .inChild = {}, .log = {}});
    ASSERT_TRUE(keeper.start(true));
    std::vector<pid_t> children;
    for (int i = 0; i < writers; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The exit code tells the parent what happened: 0 for Done, 2 for no result or another
            // outcome, 3 for an exception. The child leaves by _exit, so it neither returns into
            // gtest nor runs the fixture's destructors.
            int code = 1;
            try {
                host::StoreWriter writer(address, "karvel.db");
                const auto result = writer.submit(save(i % 2 == 0 ? "Ann" : "Bob", 1, i));
                code = result && result->outcome == StoreWriteResult::Outcome::Done ? 0 : 2;
            } catch (...) {
                code = 3;
            }
            ::_exit(code);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WEXITSTATUS has a meaning only for a child that exited, so a death by signal is ruled
        // out first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    keeper.stop(std::chrono::seconds(10));
    int annKb = 0, bobKb = 0;
    // The conditional yields the variable itself, so i is added to one of the two sums.
    for (int i = 0; i < writers; ++i) (i % 2 == 0 ? annKb : bobKb) += i;
    EXPECT_EQ(caller("Ann").account.timeCounter, writers / 2);
    EXPECT_EQ(caller("Bob").account.timeCounter, writers / 2);
    EXPECT_EQ(caller("Ann").account.kbCounter, annKb);
    EXPECT_EQ(caller("Bob").account.kbCounter, bobKb);
}

}  // namespace
}  // namespace karvel::test
