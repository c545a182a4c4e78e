// The main menu: highlight, wrap-around, help lines (both Last Bet forms), Enter and Escape.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "game/main_menu.h"
#include "game/screens.h"
#include "game/wagers.h"
#include "lifecycle/entry.h"
#include "lifecycle/idle.h"
#include "lifecycle/node_activity.h"
#include "lifecycle/visit.h"
#include "support/scripted_host.h"
#include "term/key_reader.h"

namespace karvel::test {
namespace {

// A table screen with the menu's visit state as a visit starts.
class MainMenu : public testing::Test {
  protected:
    // The menu selection, the wagers and the key reader's state live outside the fixture, so they
    // are reset here or one test's leftovers would decide where the next one starts. The two
    // maximums are set after resetWagers(), and the help line tests expect these exact numbers.
    void SetUp() override {
        resetKeyReader();
        resetMainMenu();
        resetWagers();
        selectIdleRoutine(5);
        maximumWageMin = 10;
        maximumWageKb = 1000;
        host.run([] {
            installKeyHook(keyHookHandler);
            drawTableScreen();
        });
    }
    // Runs the menu until it returns an item or waits for more keys.
    void runMenu(MenuItem* chosen = nullptr) {
        // A run that stops to wait for keys never reaches the assignment, so *chosen then keeps
        // the caller's value.
        host.run([chosen] {
            const MenuItem item = runMainMenu();
            if (chosen != nullptr) *chosen = item;
        });
    }
    // Which label is highlighted (its initial is bright white on light grey).
    int highlightedColumn() const {
        // 0 means no label is highlighted and -1 means more than one is, so a highlight left
        // behind by a move fails the comparison too.
        int found = 0;
        for (int col : {11, 22, 31, 46, 64})
            if (host.screen.attribute(col, 18) == 0x7F) found = found == 0 ? col : -1;
        return found;
    }
    ScriptedHost host;
};

TEST_F(MainMenu, OpensOnTimeWithItsHelpLine) {
    runMenu();
    EXPECT_EQ(host.screen.text(11, 18, 6), " Time ");
    EXPECT_EQ(host.screen.attribute(11, 18), 0x7F);
    EXPECT_EQ(host.screen.attribute(12, 18), 0x7F);
    // Only the leading blank and the initial are bright; the rest of the highlighted label is
    // black on light grey.
    for (int col = 13; col <= 16; ++col) EXPECT_EQ(host.screen.attribute(col, 18), 0x70) << col;
    EXPECT_EQ(highlightedColumn(), 11);
    // The whole width is compared, 20 blanks + 35 characters + 22 blanks = 77, so stray characters
    // on either side of the text fail as well.
    EXPECT_EQ(host.screen.text(2, 21, 77),
              std::string(20, ' ') + "Play for more Time (Maximum 10 Min)" + std::string(22, ' '));
}

struct MoveCase {
    MenuItem from;
    const char* keys;
    MenuItem to;
    int column;
};
// Left from Time and Right from Quit wrap round; "66" from Kb takes two steps, column 22 to 31 to
// 46. An unused key and cursor up must leave the selection alone.
const MoveCase moveCases[] = {
    {Time, "\x1b[D", Quit, 64},
    {Time, "4", Quit, 64},
    {Quit, "\x1b[C", Time, 11},
    {Quit, "6", Time, 11},
    {Kb, "\x1b[D", Time, 11},
    {Kb, "66", QuickTutor, 46},
    {LastBetItem, "x", LastBetItem, 31},
    {QuickTutor, "\x1b[A", QuickTutor, 46},
};

TEST_F(MainMenu, MovesAndWraps) {
    for (const MoveCase& c : moveCases) {
        // A fresh table for each case, so that the label highlighted by the case before is not
        // counted as a second highlight.
        host.run([] { drawTableScreen(); });
        menuSelection = c.from;
        host.type(c.keys);
        runMenu();
        EXPECT_EQ(menuSelection, c.to) << c.keys;
        EXPECT_EQ(highlightedColumn(), c.column) << c.keys;
    }
}

TEST_F(MainMenu, CursorKeysFromTheHostHookMoveToo) {
    host.hookKey(keyLeft);
    runMenu();
    EXPECT_EQ(menuSelection, Quit);
    EXPECT_EQ(highlightedColumn(), 64);
}

TEST_F(MainMenu, EnterReturnsTheItemInItsNormalColours) {
    // Two steps right from Time, past Kb to Last Bet, then Enter.
    host.type("66\r");
    MenuItem chosen{};
    runMenu(&chosen);
    EXPECT_EQ(chosen, LastBetItem);
    EXPECT_EQ(highlightedColumn(), 0);
    EXPECT_EQ(host.screen.attribute(31, 18), 0x0F);  // " L" of the normal label
    EXPECT_EQ(host.screen.attribute(32, 18), 0x0F);
    EXPECT_EQ(host.screen.attribute(33, 18), 0x07);
    // The label starts with a blank at 31, which puts L at 32 and B at 37: both words keep a
    // bright initial.
    EXPECT_EQ(host.screen.attribute(37, 18), 0x0F);                                 // B
    EXPECT_NE(host.screen.rowText(21).find("Replay Last Bet"), std::string::npos);  // its help line stays
}

struct HelpCase {
    MenuItem item;
    std::int32_t lastAmount;
    WagerKind lastKind;
    int column;
    const char* marked;  // {…} bright white
};
// 40000 is more than a signed 16-bit number holds, so it must print unwrapped. The Last Bet text
// starts at column 30 however long the amount is.
const HelpCase helpCases[] = {
    {Time, 0, WagerKind::Kb, 22, "{P}lay for more {T}ime ({M}aximum {10 M}in)"},
    {Kb, 0, WagerKind::Kb, 23, "{P}lay for more {K}b ({M}aximum {1000 K}b)"},
    {LastBetItem, 0, WagerKind::Kb, 30, "{R}eplay {L}ast {B}et ({0 K}b)"},
    {LastBetItem, 7, WagerKind::Time, 30, "{R}eplay {L}ast {B}et ({7 Min})"},
    {LastBetItem, 40000, WagerKind::Kb, 30, "{R}eplay {L}ast {B}et ({40000 K}b)"},
    {QuickTutor, 0, WagerKind::Kb, 22, "{L}earn the {B}asics of {P}oker in {1} minute !"},
    {Quit, 0, WagerKind::Kb, 28, "{R}eturn to {Test BBS} !"},
};

TEST_F(MainMenu, HelpLines) {
    for (const HelpCase& c : helpCases) {
        menuSelection = c.item;
        LastBet = LastBetRecord{c.lastAmount, c.lastKind};
        runMenu();
        std::string visible;
        int col = c.column;
        bool bright = false;
        for (const char* p = c.marked; *p != '\0'; ++p) {
            // Braces only switch the expected colour and take no screen column, so col stays in
            // step with the visible text.
            if (*p == '{' || *p == '}') {
                bright = *p == '{';
                continue;
            }
            visible += *p;
            // The foreground colour of a blank cannot be seen, so it is not checked.
            if (*p != ' ') {
                EXPECT_EQ(host.screen.attribute(col, 21), bright ? 0x0F : 0x07) << c.marked << " col " << col;
            }
            ++col;
        }
        // The screen is not redrawn between cases, so the padding also proves that the previous
        // help line is erased: the 1000 Kb line ends at column 56, the 0 Kb line after it at 51.
        EXPECT_EQ(host.screen.text(2, 21, 77), std::string(c.column - 2, ' ') + visible +
                                                   std::string(77 - (c.column - 2) - visible.size(), ' '))
            << c.marked;
    }
}

TEST_F(MainMenu, HelpLineShowsTheCommandLineMaximum) {
    maximumWageMin = 30;
    runMenu();
    EXPECT_NE(host.screen.rowText(21).find("Play for more Time (Maximum 30 Min)"), std::string::npos);
}

// Returns the first record of the file, which is where this host's text lands. A missing file
// gives an empty string, so the comparison fails instead of throwing.
std::string nodeRecord(const ScriptedHost& host) {
    std::ifstream file(host.path / nodeActivityFileName, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(file), {}};
    return bytes.substr(0, nodeRecordSize);
}

TEST_F(MainMenu, EscapeWipesTheScreenAndLeaves) {
    // The record is filled first, since otherwise finding it empty after Escape would prove
    // nothing.
    host.run([] { writeNodeActivity("Using Karvel 1.1"); });
    ASSERT_EQ(nodeRecord(host).substr(0, 16), "Using Karvel 1.1");
    // Earlier runs may have made checkpoints of their own, so only the increase is checked:
    // leaving adds exactly one.
    const int checkpointsBefore = host.checkpoints;
    host.type("6\x1b");
    EXPECT_TRUE(host.run([] { runMainMenu(); }));
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(host.screen.rowText(row), std::string(80, ' ')) << row;
    EXPECT_EQ(host.screen.cursorCol(), 1);
    EXPECT_EQ(host.screen.cursorRow(), 3);
    EXPECT_EQ(nodeRecord(host), std::string(nodeRecordSize, '\0'));
    EXPECT_EQ(host.checkpoints, checkpointsBefore + 1);
    EXPECT_TRUE(host.returned);
}

}  // namespace
}  // namespace karvel::test
