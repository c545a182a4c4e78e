// The Quick Tutor: its three pages as the caller sees them, paging keys, and Escape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/screens.h"
#include "game/status_panel.h"
#include "game/tutor.h"
#include "lifecycle/idle.h"
#include "support/scripted_host.h"
#include "term/key_reader.h"

namespace karvel::test {
namespace {

// Builds the tutor's pages as plain text, runs the tutor on a scripted host and compares the
// resulting screen cell by cell. The helpers up to expectedPage make rows of 79 columns, 77
// between two borders; they pad by byte count, so the inner text must be ASCII and no longer than
// 77. The fixture draws the table first, then a visit queues its keys before the tutor runs, since
// the keys must be waiting when it reads. Afterwards the tests look at the screen, the recorded
// output and the global tutorPage, which outlives a visit.
std::string line(const std::string& inside) {
    return "│" + inside + std::string(77 - inside.size(), ' ') + "│";
}
std::string edge(const char* left, const char* right) {
    std::string out = left;
    // The bar takes several bytes in UTF-8, so it is appended 77 times as a string; a fill by
    // single char could not make it.
    for (int i = 0; i < 77; ++i) out += "─";
    return out + right;
}
// One blank and a name padded to 16 put the text at offset 17, which is screen column 19, as the
// border takes column 1.
std::string definition(const std::string& name, const std::string& text) {
    return line(" " + name + std::string(16 - name.size(), ' ') + text);
}
std::string example(const std::string& text) {
    return line(std::string(17, ' ') + text);
}
std::string title(int page) {
    // 28 blanks, 21 characters of title, 19 blanks and the 9 of "Page 1/3 " make exactly 77, so no
    // padding is added. The Q lands in column 30 and the P of Page in column 70, where the colour
    // test looks.
    return line(std::string(28, ' ') + "Q U I C K   T U T O R" + std::string(19, ' ') + "Page " +
                std::to_string(page) + "/3 ");
}

// Rows 5..16 of each page.
std::vector<std::string> expectedPage(int page) {
    // Three rows here, eight from the branch and the bottom edge make the twelve of rows 5 to 16.
    // A branch with fewer would let expectPage read past the end.
    std::vector<std::string> rows{edge("┌", "┐"), title(page), line("")};
    if (page == 1) {
        rows.insert(rows.end(),
                    {definition("Pair", "is a combination of 2 cards of the same rank."),
                     example("Example : 2 Kings or 2 Jacks"), line(""),
                     definition("Double Pair", "is a combination of 2 Pairs."),
                     example("Example : 2 Queens AND 2 Kings"), line(""),
                     definition("Small Street", "is a combination of 4 cards in ascending order."),
                     example("Example : Two, Three, Four and Five")});
    } else if (page == 2) {
        rows.insert(rows.end(),
                    {definition("Large Street", "is a combination of 5 cards in ascending order."),
                     example("Example : Nine, Ten, Jack, Queen and King"), line(""),
                     definition("Three of a Kind", "is a combination of 3 cards of the same rank."),
                     example("Example : 3 Queens or 3 Nines"), line(""),
                     definition("Full House", "is a combination of a Three of a Kind and a Pair"),
                     example("Example : 3 Jacks AND 2 Fives")});
    } else {
        rows.insert(rows.end(),
                    {definition("Four of a Kind", "is a combination of 4 cards in the same rank."),
                     example("Example : 4 Aces or 4 Two's"), line(""),
                     definition("Poker", "is a combination of 5 cards in the same rank."),
                     example("Example : 5 Nines or 5 Jacks"), line(""), line(""),
                     line(std::string(23, ' ') + "Press [ESC] to return to Karvel.")});
    }
    rows.push_back(edge("└", "┘"));
    return rows;
}

class Tutor : public testing::Test {
  protected:
    // Also called by hand between the cases of the paging test, so it resets the key reader and
    // draws the table again. It keeps the same host, whose recorded output is therefore not
    // emptied here.
    void SetUp() override {
        resetKeyReader();
        selectIdleRoutine(5);
        host.run([] {
            installKeyHook(keyHookHandler);
            drawTableScreen();
            drawStatusPanel();
        });
        // Rows 4 and 18 lie outside the tutor's rows 5 to 16; they are kept to show that a visit
        // leaves them alone.
        statusRow = host.screen.rowText(4);
        menuRow = host.screen.rowText(18);
    }
    // Gives back what host.run reports: false when the tutor returned by itself. Keys without a
    // lone Escape leave it to the host to end the run.
    bool visit(const char* keys) {
        host.type(keys);
        return host.run([] { runQuickTutor(); });
    }
    void expectPage(int page) {
        const auto rows = expectedPage(page);
        for (int row = 5; row <= 16; ++row)
            EXPECT_EQ(host.screen.text(1, row, 79), rows[row - 5]) << "row " << row;
        EXPECT_EQ(tutorPage, page);
    }
    // The title appears once in each page written, so counting it in the output counts the writes,
    // even those that leave the screen unchanged.
    int pagesWritten() const {
        int count = 0;
        for (auto at = host.printed.find("Q U I C K"); at != std::string::npos;
             at = host.printed.find("Q U I C K", at + 1))
            ++count;
        return count;
    }
    ScriptedHost host;
    std::string statusRow, menuRow;
};

TEST_F(Tutor, OpensOnPageOneWithTheHint) {
    visit("");
    expectPage(1);
    EXPECT_EQ(host.screen.text(2, 21, 77),
              std::string(18, ' ') + "Press the Cursor Keys to move Up and Down" + std::string(18, ' '));
    // The first letters of Press, Cursor, Keys, Up and Down, in a hint that starts in column 20.
    for (int col : {20, 30, 37, 50, 57}) EXPECT_EQ(host.screen.attribute(col, 21), 0x0F) << col;
    EXPECT_EQ(host.screen.attribute(21, 21), 0x07);
    EXPECT_EQ(host.screen.rowText(4), statusRow);
    EXPECT_EQ(host.screen.rowText(18), menuRow);
}

// The top and left edges are dark (0x08), the right and bottom ones bright (0x0F). The corners at
// top right and bottom left go with the right and left edges.
TEST_F(Tutor, FrameAndColours) {
    visit("");
    EXPECT_EQ(host.screen.attribute(1, 5), 0x08);
    EXPECT_EQ(host.screen.attribute(40, 5), 0x08);
    EXPECT_EQ(host.screen.attribute(79, 5), 0x0F);
    for (int row = 6; row <= 15; ++row) {
        EXPECT_EQ(host.screen.attribute(1, row), 0x08) << row;
        EXPECT_EQ(host.screen.attribute(79, row), 0x0F) << row;
    }
    EXPECT_EQ(host.screen.attribute(1, 16), 0x08);
    EXPECT_EQ(host.screen.attribute(2, 16), 0x0F);
    EXPECT_EQ(host.screen.attribute(79, 16), 0x0F);
    // The spaced letters fall on every second column, Q at 30 to R at 50; column 40 is a blank
    // between the words and has the same colour.
    for (int col = 30; col <= 50; col += 2) EXPECT_EQ(host.screen.attribute(col, 6), 0x0F) << col;
    EXPECT_EQ(host.screen.attribute(70, 6), 0x0F);  // P of Page
    EXPECT_EQ(host.screen.attribute(71, 6), 0x07);
    EXPECT_EQ(host.screen.attribute(3, 11), 0x0F);  // D of Double
    EXPECT_EQ(host.screen.attribute(4, 11), 0x07);
    EXPECT_EQ(host.screen.attribute(10, 11), 0x0F);  // P of Pair
    EXPECT_EQ(host.screen.attribute(19, 11), 0x07);  // the definition
    EXPECT_EQ(host.screen.attribute(19, 12), 0x07);  // the example
}

struct PageCase {
    const char* keys;
    // Keys, not bytes: a cursor key is three bytes but one key, so three of them count 3.
    int keyCount;
    int page;
};
// 2 and cursor down go forward, 8 and cursor up go back, and both stop at the ends: "222" stays on
// page 3. Other keys leave the page as it is. The cursor keys begin with the Escape byte and must
// not end the visit.
const PageCase pageCases[] = {
    {"2", 1, 2},      {"\x1b[B", 1, 2}, {"22", 2, 3},      {"\x1b[B\x1b[B\x1b[B", 3, 3}, {"222", 3, 3},
    {"8", 1, 1},      {"\x1b[A", 1, 1}, {"28", 2, 1},      {"22\x1b[A", 3, 2},           {"\x1b[D", 1, 1},
    {"\x1b[C", 1, 1}, {"46\rq", 4, 1},  {"2\x1b[D", 2, 2},
};

TEST_F(Tutor, PagingKeysAndRewrites) {
    for (const PageCase& c : pageCases) {
        SetUp();
        // Without this, the pages and hints of earlier cases would be counted too. It comes after
        // SetUp so that the table's drawing is left out as well.
        host.raw.clear();
        host.printed.clear();
        visit(c.keys);
        expectPage(c.page);
        // Every key that is not Escape writes the page again, also when nothing changes.
        EXPECT_EQ(pagesWritten(), 1 + c.keyCount) << c.keys;
        // The hint stays on the message line, written once for the whole visit.
        EXPECT_EQ(host.screen.text(20, 21, 41), "Press the Cursor Keys to move Up and Down") << c.keys;
        std::size_t hints = 0;
        // The C has a colour of its own, so the search takes the letters after it, which share
        // one.
        for (auto at = host.raw.find("ursor"); at != std::string::npos; at = host.raw.find("ursor", at + 1))
            ++hints;
        EXPECT_EQ(hints, 1u) << c.keys;
    }
}

// The sentence starts at offset 23, column 25; that puts ESC in columns 32 to 34 and the K of
// Karvel in column 50.
TEST_F(Tutor, PageThreeClosingLine) {
    visit("22");
    expectPage(3);
    EXPECT_EQ(host.screen.attribute(25, 15), 0x0F);  // P
    EXPECT_EQ(host.screen.attribute(26, 15), 0x07);
    for (int col = 32; col <= 34; ++col) EXPECT_EQ(host.screen.attribute(col, 15), 0x0F);  // ESC
    EXPECT_EQ(host.screen.attribute(50, 15), 0x0F);                                        // K
    EXPECT_EQ(host.screen.attribute(51, 15), 0x07);
}

TEST_F(Tutor, EscapeLeavesAndRemovesTheHint) {
    host.type("2\x1b");
    EXPECT_FALSE(host.run([] { runQuickTutor(); }));  // returned by itself, not through the host
    EXPECT_EQ(tutorPage, 2);
    // Only the 77 columns inside the borders are blanked.
    EXPECT_EQ(host.screen.text(2, 21, 77), std::string(77, ' '));
    EXPECT_EQ(host.screen.glyph(1, 21), U'│');
    EXPECT_EQ(host.screen.glyph(79, 21), U'│');
    expectPage(2);  // the play loop's next pass draws the table over it
}

TEST_F(Tutor, EveryVisitStartsOnPageOne) {
    host.type("22\x1b");
    host.run([] { runQuickTutor(); });
    // If the first visit had not ended on page 3, starting on page 1 again would prove nothing.
    ASSERT_EQ(tutorPage, 3);
    visit("");
    expectPage(1);
}

}  // namespace
}  // namespace karvel::test
