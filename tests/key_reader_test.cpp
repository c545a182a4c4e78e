// The key reader: ANSI cursor sequences, the escape budget of 1000 polls, the hook's rules and its
// order against typed bytes, and the idle routine before every waiting poll.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lifecycle/idle.h"
#include "support/scripted_host.h"
#include "term/key_reader.h"

namespace karvel::test {
namespace {

class KeyReader : public ::testing::Test {
  protected:
    void SetUp() override {
        resetKeyReader();
        selectIdleRoutine(1);
        host.installKeyHook(keyHookHandler);
    }
    // Reads n keys; stops early (and says so) when the script runs out.
    std::vector<KeyCode> read(int n) {
        std::vector<KeyCode> keys;
        host.run([&] {
            for (int i = 0; i < n; ++i) keys.push_back(readKey());
        });
        return keys;
    }
    ScriptedHost host;
};

struct Sequence {
    const char* name;
    std::string typed;
    std::vector<KeyCode> expected;
};

void PrintTo(const Sequence& s, std::ostream* os) {
    *os << s.name;
}

class TypedSequence : public KeyReader, public ::testing::WithParamInterface<Sequence> {};

TEST_P(TypedSequence, Decodes) {
    const auto& s = GetParam();
    host.type(s.typed);
    EXPECT_EQ(read(static_cast<int>(s.expected.size())), s.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypedSequence,
    ::testing::Values(Sequence{"Plain", "aZ\r", {'a', 'Z', 13}}, Sequence{"Up", "\x1b[A", {keyUp}},
                      Sequence{"Down", "\x1b[B", {keyDown}}, Sequence{"Right", "\x1b[C", {keyRight}},
                      Sequence{"Left", "\x1b[D", {keyLeft}}, Sequence{"Home", "\x1b[H", {keyHome}},
                      Sequence{"End", "\x1b[K", {keyEnd}}, Sequence{"Ins", "\x1b[R", {keyIns}},
                      Sequence{"Del", "\x1b[S", {keyDel}},
                      Sequence{"EscapeThenLetterDropsTheEscape", "\x1bx", {'x'}},
                      Sequence{"TwoEscapesGiveOne", "\x1b\x1bq", {27, 'q'}},
                      Sequence{"OtherCapitalComesBackPlain", "\x1b[E", {'E'}},
                      Sequence{"SmallLetterIsNoCursorKey", "\x1b[a", {'a'}},
                      Sequence{"DigitEndsTheSequence", "\x1b[1~", {'1', '~'}},
                      Sequence{"HighByteIsSignWidened", "\xE4\x80\xFF", {-28, -128, -1}},
                      Sequence{"SequencesInARow", "\x1b[A\x1b[Bz", {keyUp, keyDown, 'z'}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KeyReader, LoneEscapeIsReturnedWhenTheBudgetIsSpent) {
    host.type("\x1b");
    EXPECT_EQ(read(1), std::vector<KeyCode>{keyEscape});
    // The poll that brought the Escape, then exactly 1000 more with nothing.
    EXPECT_EQ(host.polls, 1001u);
    // The budget's polls are bare: only the poll that brought the Escape had its idle call.
    ASSERT_EQ(host.interrupts.size(), 1u);
    EXPECT_EQ(host.interrupts[0].poll, 0u);
}

// While the budget runs the reader does not look at the hook: the character after the Escape still
// counts, and the hook key waits for the next call.
TEST_F(KeyReader, HookKeyDuringTheEscapeBudgetWaitsItsTurn) {
    host.type("\x1b");
    host.hookKey(keyLeft, 20);  // 200 polls into the budget
    host.type("x", 50);
    EXPECT_EQ(read(2), (std::vector<KeyCode>{'x', keyLeft}));
    ASSERT_EQ(host.hookOffers.size(), 1u);
    EXPECT_EQ(host.hookOffers[0].second, 1);
}

TEST_F(KeyReader, SequenceCompletedWithinTheBudgetIsDecoded) {
    host.type("\x1b");
    host.type("[A", 90);  // 900 polls later
    EXPECT_EQ(read(1), std::vector<KeyCode>{keyUp});
}

// The budget starts with the call, counts only the polls after an Escape, and every call has a whole
// one: a long wait before the Escape and an earlier sequence use none of it.
TEST_F(KeyReader, EveryCallHasAWholeBudgetAfterItsEscape) {
    host.type("\x1b", 300);   // 3000 polls of waiting first
    host.type("[A", 390);     // 900 polls after the Escape
    host.type("\x1b", 1000);  // the next call waits again
    host.type("[B", 1090);
    EXPECT_EQ(read(2), (std::vector<KeyCode>{keyUp, keyDown}));
}

TEST_F(KeyReader, SequenceCompletedAfterTheBudgetComesApart) {
    host.type("\x1b");
    host.type("[A", 110);
    EXPECT_EQ(read(3), (std::vector<KeyCode>{keyEscape, '[', 'A'}));
}

TEST_F(KeyReader, AfterTheBracketItWaitsWithoutBudgetRunningTheIdleRoutine) {
    selectIdleRoutine(0);
    host.type("\x1b[");
    host.type("B", 2000);
    EXPECT_EQ(read(1), std::vector<KeyCode>{keyDown});
    // One poll brought the Escape and one the bracket; every later poll had its INT 28h.
    std::size_t idleAfterBracket = 0;
    for (const auto& call : host.interrupts)
        if (call.poll >= 2) ++idleAfterBracket;
    EXPECT_GT(host.polls, 19000u);
    EXPECT_EQ(idleAfterBracket, host.polls - 2);
}

TEST_F(KeyReader, HookKeyGivesUpAStartedSequence) {
    host.type("\x1b[");
    host.hookKey(keyLeft, 500);
    host.type("A", 900);
    EXPECT_EQ(read(2), (std::vector<KeyCode>{keyLeft, 'A'}));
}

TEST_F(KeyReader, TypedBytesComeBeforeAPendingHookKey) {
    host.hookKey(keyDown);
    host.type("ab");
    EXPECT_EQ(read(3), (std::vector<KeyCode>{'a', 'b', keyDown}));
    ASSERT_EQ(host.hookOffers.size(), 1u);
    EXPECT_EQ(host.hookOffers[0].second, 1);
}

TEST_F(KeyReader, ASecondHookKeyReplacesTheFirst) {
    host.hookKey(keyUp);
    host.hookKey(keyHome);
    host.type("x", 10);
    EXPECT_EQ(read(2), (std::vector<KeyCode>{keyHome, 'x'}));
}

TEST_F(KeyReader, RefusedHookKeysAreNeverReturned) {
    host.hookKey(0x3B00);  // F1
    host.hookKey(0x4838);  // Up whose character byte is not 0
    host.type("q", 10);
    EXPECT_EQ(read(1), std::vector<KeyCode>{'q'});
    ASSERT_EQ(host.hookOffers.size(), 2u);
    EXPECT_EQ(host.hookOffers[0].second, 0);
    EXPECT_EQ(host.hookOffers[1].second, 0);
    EXPECT_FALSE(hookKeyPending);
}

TEST_F(KeyReader, ResetForgetsAPendingHookKey) {
    EXPECT_EQ(keyHookHandler(keyIns), 1);
    resetKeyReader();
    host.type("n", 5);
    EXPECT_EQ(read(1), std::vector<KeyCode>{'n'});
}

TEST(KeyHookHandler, TakesExactlyTheEightCursorAndEditingCodes) {
    const std::uint16_t taken[] = {0x4700, 0x4800, 0x4B00, 0x4D00, 0x4F00, 0x5000, 0x5200, 0x5300};
    const std::uint16_t refused[] = {0x0000, 0x4801, 0x48E0, 0x0048, 0x3B00, 0x4900, 0x5100, 0x4C00, 0x1C0D};
    for (auto code : taken) {
        resetKeyReader();
        EXPECT_EQ(keyHookHandler(code), 1) << std::hex << code;
        EXPECT_TRUE(hookKeyPending);
        EXPECT_EQ(hookKey, code);
    }
    for (auto code : refused) {
        resetKeyReader();
        EXPECT_EQ(keyHookHandler(code), 0) << std::hex << code;
        EXPECT_FALSE(hookKeyPending);
    }
}

}  // namespace
}  // namespace karvel::test
