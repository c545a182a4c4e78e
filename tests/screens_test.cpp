// The title, instructions and table screens as a caller sees them, and the two shared screen
// operations (the empty message line and the wipe).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/screens.h"
#include "support/scripted_host.h"

namespace karvel::test {
namespace {

// Checks a text whose {…} parts must be bright white (0x0F) and the rest light grey (0x07).
void expectMarked(const ScriptedHost& host, int col, int row, const std::string& marked, int bright = 0x0F,
                  int normal = 0x07) {
    // The braces switch the expected colour and take up no column: "{O}rvanth" at column 5 expects
    // a bright O in column 5 and a normal r in column 6.
    bool on = false;
    for (char c : marked) {
        if (c == '{' || c == '}') {
            on = c == '{';
            continue;
        }
        // Compares one byte with one cell, so the marked text must be plain ASCII, and a brace on
        // the screen itself cannot be checked this way.
        EXPECT_EQ(host.screen.glyph(col, row), static_cast<char32_t>(c)) << "col " << col << " row " << row;
        // The colour of a blank is left unchecked, as its foreground cannot be seen.
        if (c != ' ') {
            EXPECT_EQ(host.screen.attribute(col, row), on ? bright : normal)
                << "col " << col << " row " << row;
        }
        ++col;
    }
}

// Remembers the screen as it stood when the game paused, so the order of drawing can be seen.
class PauseWatchingHost : public ScriptedHost {
  public:
    // Copies all 24 rows of 80 cells at each pause. Later drawing changes the live screen but not
    // the copy, so a test can compare the two.
    void delayMs(std::int32_t ms) override {
        ScriptedHost::delayMs(ms);
        std::vector<std::u32string> rows;
        for (int row = 1; row <= 24; ++row) {
            std::u32string cells;
            for (int col = 1; col <= 80; ++col) cells += screen.glyph(col, row);
            rows.push_back(cells);
        }
        atPause.push_back(rows);
    }
    // One screen per pause: atPause[pause][row - 1][col - 1].
    std::vector<std::vector<std::u32string>> atPause;
};

// The text is 79 cells long and stops inside "Four of a Kind", so the next row starts with "
// Kind". In bytes it is longer, as each dot takes two in UTF-8.
const std::string marqueeRow4 =
    "Pair·Double Pair·Small Street·Large Street·Three of a Kind·Full House·Four of a";

TEST(TitleScreen, MarqueeAndBandsBeforeThePause) {
    PauseWatchingHost host;
    host.run([] { drawTitleScreen(); });
    ASSERT_EQ(host.delays, std::vector<std::int32_t>{250});
    ASSERT_EQ(host.atPause.size(), 1u);
    const auto& before = host.atPause[0];
    EXPECT_EQ(host.screen.text(1, 4, 79), marqueeRow4);
    // One continuous ribbon of the hands in payout order, cut into 79-character rows regardless of
    // words.
    std::u32string ribbon;
    // One round of the eight names with their dots is 91 characters, so twelve rounds are added
    // before the 13 * 79 = 1027 cells of the marquee are covered.
    while (ribbon.size() < 13 * 79)
        for (const char32_t* name : {U"Pair", U"Double Pair", U"Small Street", U"Large Street",
                                     U"Three of a Kind", U"Full House", U"Four of a Kind", U"Poker"})
            ribbon += std::u32string(name) + U"·";
    for (int row = 4; row <= 16; ++row)
        for (int col = 1; col <= 79; ++col)
            EXPECT_EQ(before[row - 1][col - 1], ribbon[(row - 4) * 79 + col - 1])
                << "col " << col << " row " << row;
    // Index 15 is row 16. Eleven rounds make 1001 characters, which leaves 26 for the end of the
    // ribbon: "Pair·Double Pair·Small Str". The blank after it is column 80.
    EXPECT_TRUE(before[15].ends_with(U"Pair·Double Pair·Small Str "));
    // The marquee is dark grey.
    for (int col = 1; col <= 16; ++col) EXPECT_EQ(host.screen.attribute(col, 10), 0x08);
    // The marquee stops at column 79, leaving the last column of the screen empty.
    for (int row = 4; row <= 16; ++row) EXPECT_EQ(host.screen.glyph(80, row), U' ');

    // Top band: the bright edge with one grey cell at its end, the name band, the shadow.
    for (int col = 1; col <= 78; ++col) EXPECT_EQ(host.screen.attribute(col, 1), 0x0F);
    EXPECT_EQ(host.screen.glyph(79, 1), U'▄');
    EXPECT_EQ(host.screen.attribute(79, 1), 0x07);
    EXPECT_EQ(host.screen.glyph(1, 2), U'█');
    EXPECT_EQ(host.screen.attribute(1, 2), 0x0F);
    EXPECT_EQ(host.screen.glyph(79, 2), U'█');
    EXPECT_EQ(host.screen.attribute(79, 2), 0x08);
    // The high four bits of an attribute are the background, and 7 is light grey; the foreground
    // is left open here because the band holds text in several colours.
    for (int col = 2; col <= 78; ++col) EXPECT_EQ(host.screen.attribute(col, 2) >> 4, 7) << col;
    const std::string row2 = host.screen.rowText(2);
    const auto at = row2.find("Orvanth Presents ...");
    ASSERT_NE(at, std::string::npos);
    // The find result is a byte offset from 0. Column 1 takes three bytes and columns 2 to 29 are
    // 28 blanks, so the text is found at 31 and starts in column 30.
    const int start = static_cast<int>(at) - 1;  // "█" in column 1 takes three bytes
    EXPECT_EQ(start, 30);                        // centred in columns 2..78
    expectMarked(host, start, 2, "{O}rvanth {P}resents ...", 0x79, 0x71);
    EXPECT_EQ(host.screen.glyph(1, 3), U'▀');
    EXPECT_EQ(host.screen.attribute(1, 3), 0x07);
    for (int col = 2; col <= 79; ++col) EXPECT_EQ(host.screen.attribute(col, 3), 0x08);

    // Bottom band, with the credit line in bright white and dark grey on light grey.
    EXPECT_EQ(host.screen.text(1, 17, 79), host.screen.text(1, 1, 79));
    // The text comparison above covers only the glyphs, so the colours of the two edges, with the
    // grey cell at the end, are compared separately.
    for (int col = 1; col <= 79; ++col)
        EXPECT_EQ(host.screen.attribute(col, 17), host.screen.attribute(col, 1));
    // The wording of the credit line is not fixed by this test. It only has to use both colours,
    // with more dark cells than bright ones.
    int bright = 0, dark = 0;
    for (int col = 2; col <= 78; ++col) {
        EXPECT_EQ(host.screen.attribute(col, 18) >> 4, 7) << col;
        if (host.screen.glyph(col, 18) == U' ') continue;
        const int a = host.screen.attribute(col, 18);
        EXPECT_TRUE(a == 0x7F || a == 0x78) << col;
        (a == 0x7F ? bright : dark)++;
    }
    EXPECT_GT(bright, 0);
    EXPECT_GT(dark, bright);
    // Centred: the blanks either side differ by one at most.
    int first = 2, last = 78;
    while (first < 78 && host.screen.glyph(first, 18) == U' ') ++first;
    while (last > 2 && host.screen.glyph(last, 18) == U' ') --last;
    // On an empty row the two searches stop at 78 and 2, so this assert fails instead of letting
    // the centring check pass on nothing.
    ASSERT_LT(first, last);
    EXPECT_LE(std::abs((first - 2) - (78 - last)), 1) << first << " " << last;
    EXPECT_EQ(host.screen.text(1, 19, 79), host.screen.text(1, 3, 79));
    EXPECT_EQ(host.screen.rowText(20), std::string(80, ' '));
}

// The screen copied at the pause is compared with the finished one. The logo box, columns 17 to 63
// and rows 7 to 14, may differ; the marquee around it may not.
TEST(TitleScreen, LogoHidesExactlyItsBoxAfterThePause) {
    PauseWatchingHost host;
    host.run([] { drawTitleScreen(); });
    ASSERT_EQ(host.atPause.size(), 1u);
    const auto& before = host.atPause[0];
    for (int row = 7; row <= 14; ++row) {
        // The marquee stays visible left and right of the box.
        for (int col = 1; col <= 79; ++col) {
            if (col >= 17 && col <= 63) continue;
            EXPECT_EQ(host.screen.glyph(col, row), before[row - 1][col - 1])
                << "col " << col << " row " << row;
        }
        // Every cell of the box is the logo's: frame, blocks or blank, in cyan or bright cyan.
        for (int col = 17; col <= 63; ++col) {
            // The glyph must come from the logo's own set. A letter or dot of the marquee showing
            // through the box would fail here, which is why the blanks inside the logo have to be
            // written as well.
            const char32_t g = host.screen.glyph(col, row);
            EXPECT_TRUE(std::u32string_view(U"┌─┐│└┘█▄▀ ").find(g) != std::u32string_view::npos)
                << "col " << col << " row " << row;
            const int a = host.screen.attribute(col, row);
            if (g != U' ') {
                EXPECT_TRUE(a == 0x03 || a == 0x0B) << "col " << col << " row " << row;
            }
        }
    }
    // Rows just above and below the box are untouched.
    for (int col = 1; col <= 80; ++col) {
        // The copied rows count from 0, so index 5 is row 6 and index 14 below is row 15.
        EXPECT_EQ(host.screen.glyph(col, 6), before[5][col - 1]);
        EXPECT_EQ(host.screen.glyph(col, 15), before[14][col - 1]);
    }
    // Before the pause the box's place showed the marquee.
    EXPECT_EQ(before[6].substr(16, 47).find(U'┌'), std::u32string::npos);

    // The frame.
    EXPECT_EQ(host.screen.glyph(17, 7), U'┌');
    EXPECT_EQ(host.screen.glyph(18, 7), U'─');
    EXPECT_EQ(host.screen.glyph(63, 7), U'┐');
    EXPECT_EQ(
        host.screen.text(17, 14, 47), "└" + [] {
            // The line character takes three bytes in UTF-8, so the fill constructor of
            // std::string cannot repeat it. With the two corners, 45 of them make the box width of
            // 47.
            std::string s;
            for (int i = 0; i < 45; ++i) s += "─";
            return s;
        }() + "┘");
    for (int row = 8; row <= 13; ++row) {
        EXPECT_EQ(host.screen.glyph(17, row), U'│');
        EXPECT_EQ(host.screen.glyph(63, row), U'│');
        EXPECT_EQ(host.screen.attribute(17, row), 0x03);
    }
    // The K: bright cyan from the top edge down six rows, its stem in column 21.
    for (int row = 7; row <= 12; ++row) {
        // Row 7 is also the top edge of the frame, so the stem has to replace a line character
        // there.
        EXPECT_EQ(host.screen.glyph(21, row), U'█') << row;
        EXPECT_EQ(host.screen.attribute(21, row), 0x0B) << row;
    }
    // The other letters: cyan, rows 9..12 only.
    for (int col = 29; col <= 62; ++col) EXPECT_EQ(host.screen.glyph(col, 8), U' ') << col;
    for (int col = 18; col <= 62; ++col) EXPECT_EQ(host.screen.glyph(col, 13), U' ') << col;
    // The colour check runs only on cells with ink and would pass on an empty box; the count makes
    // sure that the letters are really there.
    int letterCells = 0;
    for (int row = 9; row <= 12; ++row)
        for (int col = 29; col <= 62; ++col)
            if (host.screen.glyph(col, row) != U' ') {
                ++letterCells;
                EXPECT_EQ(host.screen.attribute(col, row), 0x03) << "col " << col << " row " << row;
            }
    EXPECT_GT(letterCells, 40);
}

TEST(TitleScreen, LogoFrameInCyanAndLettersFourRowsHigh) {
    ScriptedHost host;
    host.run([] { drawTitleScreen(); });
    // The whole frame is cyan, also where the K's top row stands in its top edge.
    for (int row = 7; row <= 14; ++row)
        for (int col = 17; col <= 63; ++col)
            if (std::u32string_view(U"┌─┐│└┘").find(host.screen.glyph(col, row)) !=
                std::u32string_view::npos) {
                // Where the K cuts into the top edge its bright cyan must not spill over to the
                // line characters beside it.
                EXPECT_EQ(host.screen.attribute(col, row), 0x03) << "col " << col << " row " << row;
            }
    // Each small letter (columns with ink in rows 9..12, split by blank columns) reaches from
    // row 9 down to row 12.
    auto inked = [&](int col, int row) { return host.screen.glyph(col, row) != U' '; };
    int letters = 0;
    // The loop has no step of its own: a blank column moves it on by one, and a letter moves it
    // past all its columns.
    for (int col = 29; col <= 62;) {
        // A column is blank when none of its four letter rows holds ink; such columns are what
        // separates one letter from the next.
        auto blankColumn = [&](int c) {
            for (int row = 9; row <= 12; ++row)
                if (inked(c, row)) return false;
            return true;
        };
        if (blankColumn(col)) {
            ++col;
            continue;
        }
        const int first = col;
        bool top = false, bottom = false;
        // Runs to the first blank column or past column 62. Top and bottom gather ink over the
        // letter's whole width, so one cell in row 9 and one in row 12 are enough.
        for (; col <= 62 && !blankColumn(col); ++col) {
            top = top || inked(col, 9);
            bottom = bottom || inked(col, 12);
        }
        ++letters;
        EXPECT_TRUE(top && bottom) << "letter from column " << first;
    }
    // Two letters without a blank column between them would be counted as one, so the total also
    // checks their spacing.
    EXPECT_EQ(letters, 5);  // a r v e l
}

TEST(TitleScreen, PromptAndCursor) {
    ScriptedHost host;
    host.run([] { drawTitleScreen(); });
    expectMarked(host, 20, 21, "{D}o {y}ou {w}ant {t}o {s}ee {t}he {i}nstructions [y,{N}]? ");
    // The prompt is 43 characters long, including the blank at its end, so from column 20 it
    // leaves the cursor in column 20 + 43 = 63.
    EXPECT_EQ(host.screen.cursorCol(), 63);
    EXPECT_EQ(host.screen.cursorRow(), 21);
}

TEST(Instructions, OnlyYShowsThem) {
    struct Case {
        const char* keys;
        bool shown;
    };
    // Enter alone takes the default, No, and the x shows that a key which is no answer is passed
    // over. The Enter after y or Y is for the prompt at the end of the instructions.
    for (const Case& c :
         {Case{"n", false}, Case{"N", false}, Case{"\r", false}, Case{"y\r", true}, Case{"xY\r", true}}) {
        ScriptedHost host;
        host.type(c.keys);
        host.run([] {
            drawTitleScreen();
            offerInstructions();
        });
        const bool instructions = host.screen.rowText(6).find("Operating  Intructions") != std::string::npos;
        EXPECT_EQ(instructions, c.shown) << c.keys;
        // The marquee in row 4 must be gone when the instructions were shown and still stand when
        // they were declined.
        EXPECT_EQ(host.screen.rowText(4).starts_with("Pair"), !c.shown) << c.keys;
    }
}

TEST(Instructions, WaitsForEnterAfterShowingThem) {
    ScriptedHost host;
    host.type("y");
    EXPECT_FALSE(host.run([] { offerInstructions(); }));  // still waiting: the script ran out
    EXPECT_NE(host.screen.rowText(6).find("Operating  Intructions"), std::string::npos);
}

// The row comes before the column here, while expectMarked takes the column first; the loop that
// uses the table swaps them.
struct InstructionLine {
    int row;
    int col;
    const char* marked;
};
const InstructionLine instructionLines[] = {
    {6, 29, "{O}perating  {I}ntructions"},
    {9, 3, "{T}he game  is very easy,  you need to gamble for more"},
    {9, 57, "{M}ultiplication {R}ates"},
    {10, 3, "{K}b's/{M}in's,  that allows you to  download more files"},
    {11, 3, "or stay longer online on this {BBS}. {I}sn't that great?"},
    {11, 57, "{P}air ............ {1}x"},
    {12, 57, "{D}ouble {P}air ..... {2}x"},
    {13, 3, "{Y}ou may  once change  the drawn cards.  {B}ut, by then"},
    {13, 57, "{S}mall {S}treet .... {3}x"},
    {14, 3, "you  must get  one of the combinations  shown at the"},
    {14, 57, "{L}arge {S}treet .... {4}x"},
    {15, 3, "right side  of the screen.  {F}or example,  if you got"},
    {15, 57, "{T}hree of a {K}ind . {5}x"},
    {16, 3, "a {S}mall {S}treet, you get {3} times the amount your bet."},
    {16, 57, "{F}ull {H}ouse ...... {6}x"},
    {17, 57, "{F}our of a {K}ind .. {7}x"},
    {18, 3, "{Y}ou  can only  double  your daily  {K}b's/{M}in's limits"},
    {18, 57, "{P}oker ........... {8}x"},
    {19, 3, "with this Game and, you can't bet  your last 5 {M}ins."},
    {22, 29, "Press [{ENTER}] {t}o {c}ontinue."},
};

TEST(Instructions, RulesPayoutsAndFrame) {
    ScriptedHost host;
    // A screen the caller has already seen wiped, so that the wipe before the instructions
    // has nothing left to send.
    host.run([] { wipeScreen(); });
    host.type("y\r");
    // The same host runs twice and keeps its screen, so this run starts from the wiped screen of
    // the first.
    host.run([] { offerInstructions(); });
    for (const auto& line : instructionLines) expectMarked(host, line.col, line.row, line.marked);
    // The multiplier digit in column 75 and its x in column 76.
    for (int row = 11; row <= 18; ++row) {
        // The digit follows from the row: '1' in row 11 up to '8' in row 18. The dots in each line
        // of the table are counted so that all digits stand in one column.
        EXPECT_EQ(host.screen.glyph(75, row), static_cast<char32_t>('1' + row - 11)) << row;
        EXPECT_EQ(host.screen.glyph(76, row), U'x') << row;
    }
    // The rules column ends in column 54 on every row that has one.
    for (int row : {9, 10, 11, 13, 14, 15, 16, 18, 19}) {
        // Each of these lines starts in column 3 and is padded to 52 characters with doubled
        // blanks, so it ends in column 54. Rows 12 and 17 carry only a payout and are left out.
        EXPECT_NE(host.screen.glyph(54, row), U' ') << row;
        EXPECT_EQ(host.screen.glyph(55, row), U' ') << row;
    }
    // The rule under the heading is as wide as the heading, 22 characters from column 29.
    for (int col = 29; col <= 50; ++col) {
        EXPECT_EQ(host.screen.glyph(col, 7), U'─');
        EXPECT_EQ(host.screen.attribute(col, 7), 0x07);
    }
    EXPECT_EQ(host.screen.glyph(1, 5), U'┌');
    // The left and top edges are dark grey and the right and bottom ones bright white. Of the
    // corners, the upper right goes with the bright side and the lower left with the dark one.
    EXPECT_EQ(host.screen.attribute(40, 5), 0x08);
    EXPECT_EQ(host.screen.glyph(79, 5), U'┐');
    EXPECT_EQ(host.screen.attribute(79, 5), 0x0F);
    for (int row = 6; row <= 19; ++row) {
        EXPECT_EQ(host.screen.glyph(1, row), U'│');
        EXPECT_EQ(host.screen.attribute(1, row), 0x08);
        EXPECT_EQ(host.screen.glyph(79, row), U'│');
        EXPECT_EQ(host.screen.attribute(79, row), 0x0F);
    }
    EXPECT_EQ(host.screen.text(2, 8, 77), std::string(77, ' '));
    EXPECT_EQ(host.screen.glyph(1, 20), U'└');
    EXPECT_EQ(host.screen.attribute(1, 20), 0x08);
    EXPECT_EQ(host.screen.attribute(40, 20), 0x0F);
    EXPECT_EQ(host.screen.glyph(79, 20), U'┘');
    EXPECT_EQ(host.screen.rowText(21), std::string(80, ' '));
    // The prompt is 26 characters long and starts in column 29, so the cursor waits in column 55.
    EXPECT_EQ(host.screen.cursorCol(), 55);
    EXPECT_EQ(host.screen.cursorRow(), 22);
    // Blank cells inside the frame are skipped, not written: no run of blanks goes on the wire.
    const auto from = host.raw.find("perating");
    ASSERT_NE(from, std::string::npos);
    // Three blanks and not two, since the texts themselves contain doubled blanks. A skipped gap
    // is crossed by moving the cursor.
    EXPECT_EQ(host.raw.find("   ", from), std::string::npos);
}

// Rows 1..3 as the instructions and the table screen share them.
void expectHeader(const ScriptedHost& host) {
    // Unlike on the title screen, both edges keep one colour over all 79 columns, without a
    // differently coloured cell at an end.
    for (int col = 1; col <= 79; ++col) {
        EXPECT_EQ(host.screen.glyph(col, 1), U'▄');
        EXPECT_EQ(host.screen.attribute(col, 1), 0x0F);
        EXPECT_EQ(host.screen.attribute(col, 2) >> 4, 7) << col;
        EXPECT_EQ(host.screen.glyph(col, 3), U'▀');
        EXPECT_EQ(host.screen.attribute(col, 3), 0x08);
    }
    expectMarked(host, 5, 2, "{O}rvanth", 0x7F, 0x78);
    expectMarked(host, 35, 2, "{K} a r v e l", 0x79, 0x71);
    expectMarked(host, 63, 2, "{V}ersion {1}.{1}", 0x7F, 0x78);
}

TEST(TableScreen, HeaderAndFrames) {
    ScriptedHost host;
    host.run([] { drawTableScreen(); });
    expectHeader(host);
    EXPECT_EQ(host.screen.rowText(4), std::string(80, ' '));
    for (int k = 1; k <= 6; ++k) {
        // The five cards start in columns 3, 15, 27, 39 and 51, which is every twelve columns; the
        // sixth, the face-down one, stands apart at 68.
        const int left = k <= 5 ? 12 * k - 9 : 68;
        EXPECT_EQ(host.screen.text(left, 6, 10), "┌────────┐") << k;
        EXPECT_EQ(host.screen.text(left, 13, 10), "└────────┘") << k;
        for (int row = 6; row <= 13; ++row)
            for (int col = left; col < left + 10; ++col) {
                // The frame is one cell thick around an inside of 8 by 6. Only the inside of the
                // sixth card has its own colour, for the pattern on its back.
                const bool inside = row > 6 && row < 13 && col > left && col < left + 9;
                EXPECT_EQ(host.screen.attribute(col, row), inside && k == 6 ? 0x71 : 0x7F)
                    << "col " << col << " row " << row;
            }
        if (k <= 5) {
            for (int row = 7; row <= 12; ++row)
                EXPECT_EQ(host.screen.text(left + 1, row, 8), std::string(8, ' '));
        }
    }
    // The two shades swap places from row to row, which gives a checkerboard: odd rows start with
    // the lighter one, even rows with the darker.
    for (int row = 7; row <= 12; ++row)
        EXPECT_EQ(host.screen.text(69, row, 8), row % 2 == 1 ? "▒▓▒▓▒▓▒▓" : "▓▒▓▒▓▒▓▒") << row;
    for (int row = 6; row <= 15; ++row) {
        EXPECT_EQ(host.screen.glyph(1, row), U'│');
        EXPECT_EQ(host.screen.attribute(1, row), 0x08);
        EXPECT_EQ(host.screen.glyph(79, row), U'│');
        EXPECT_EQ(host.screen.attribute(79, row), 0x0F);
    }
    EXPECT_EQ(host.screen.glyph(1, 16), U'└');
    EXPECT_EQ(host.screen.attribute(1, 16), 0x08);
    EXPECT_EQ(host.screen.attribute(2, 16), 0x0F);
}

TEST(TableScreen, ButtonBarMenuLineAndMessageBox) {
    ScriptedHost host;
    host.run([] { drawTableScreen(); });
    for (int k = 1; k <= 6; ++k) {
        // Each button starts two columns right of its card's left edge, at 5, 17, 29, 41, 53 and
        // 70, so its six cells sit in the middle of the card's ten.
        const int left = k <= 5 ? 12 * k - 7 : 70;
        EXPECT_EQ(host.screen.text(left, 15, 6), k <= 5 ? "▌HOLD▐" : "▌DEAL▐") << k;
        EXPECT_EQ(host.screen.attribute(left, 15), 0x7F);
        for (int col = left + 1; col <= left + 4; ++col) EXPECT_EQ(host.screen.attribute(col, 15), 0x70);
        // The right edge is dark grey and the left one bright white, which makes the button look
        // raised.
        EXPECT_EQ(host.screen.attribute(left + 5, 15), 0x78);
    }
    expectMarked(host, 12, 18, "{T}ime");
    expectMarked(host, 23, 18, "{K}b");
    expectMarked(host, 32, 18, "{L}ast {B}et");
    expectMarked(host, 47, 18, "{Q}uick {T}utor");
    expectMarked(host, 65, 18, "{Q}uit");
    // Nothing may stand left of the first menu word, which starts in column 12.
    EXPECT_EQ(host.screen.text(1, 18, 11), std::string(11, ' '));
    EXPECT_EQ(host.screen.rowText(17), std::string(80, ' '));
    EXPECT_EQ(host.screen.rowText(19), std::string(80, ' '));
    EXPECT_EQ(host.screen.glyph(1, 20), U'┌');
    EXPECT_EQ(host.screen.attribute(1, 20), 0x08);
    EXPECT_EQ(host.screen.attribute(78, 20), 0x08);
    EXPECT_EQ(host.screen.glyph(79, 20), U'┐');
    EXPECT_EQ(host.screen.attribute(79, 20), 0x0F);
    EXPECT_EQ(host.screen.text(2, 21, 77), std::string(77, ' '));
    EXPECT_EQ(host.screen.attribute(1, 21), 0x08);
    EXPECT_EQ(host.screen.attribute(79, 21), 0x0F);
    EXPECT_EQ(host.screen.glyph(1, 22), U'└');
    EXPECT_EQ(host.screen.attribute(1, 22), 0x08);
    EXPECT_EQ(host.screen.attribute(2, 22), 0x0F);
    EXPECT_EQ(host.screen.glyph(79, 22), U'┘');
    EXPECT_EQ(host.screen.cursorRow(), 22);
}

TEST(TableScreen, SkipsWhatItLeavesBlankAndNeverWritesColumn80) {
    ScriptedHost host;
    // The form feed erases in the colour in force: red marks every cell the screen never writes.
    host.run([] {
        // Even a blank written by the table screen would carry another colour, so this tells a
        // skipped cell from one overwritten with a space, which the glyph alone cannot do.
        setAttribute(0x40);
        drawTableScreen();
    });
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(host.screen.attribute(80, row), 0x40) << row;
    for (int row = 6; row <= 13; ++row) {
        // These are the columns between the frames of the cards, for example 13 and 14 between the
        // first, which ends in 12, and the second, which starts in 15.
        for (int col : {2, 13, 14, 25, 26, 37, 38, 49, 50, 61, 62, 63, 64, 65, 66, 67, 78})
            EXPECT_EQ(host.screen.attribute(col, row), 0x40) << "col " << col << " row " << row;
    }
    for (int col = 2; col <= 78; ++col) EXPECT_EQ(host.screen.attribute(col, 14), 0x40) << col;
    // A selection of the gaps around the buttons, not all of them.
    for (int col : {2, 3, 4, 11, 16, 59, 69, 76, 77, 78})
        EXPECT_EQ(host.screen.attribute(col, 15), 0x40) << col;
}

// The rows on which a glyph lands in column 80, found by replaying the bytes a CP437 terminal got
// one at a time and looking at the cursor before every byte that is not part of a control sequence.
std::vector<int> rowsWrittenInColumn80(const std::string& raw) {
    ScreenModel replay;
    std::vector<int> rows;
    // The digits and letters of a control sequence are printable bytes too; without this state
    // they would be taken for glyphs whenever the cursor stood in column 80.
    enum { Text, AfterEscape, InSequence } state = Text;
    for (const char ch : raw) {
        const auto b = static_cast<unsigned char>(ch);
        if (state == AfterEscape) {
            state = b == '[' ? InSequence : Text;
        } else if (state == InSequence) {
            // A byte from 0x40 to 0x7E ends the sequence, such as the H of a cursor move; digits
            // and semicolons lie below that range.
            if (b >= 0x40 && b <= 0x7E) state = Text;
        } else if (b == 0x1B) {
            state = AfterEscape;
        } else if (b >= 0x20 && replay.cursorCol() == 80) {
            // Noted before the byte is fed to the replay, because afterwards the cursor may no
            // longer be where the glyph landed.
            rows.push_back(replay.cursorRow());
        }
        replay.feedCp437(std::string_view(&ch, 1));
    }
    return rows;
}

TEST(Screens, NoneWritesColumn80) {
    struct Case {
        const char* name;
        const char* keys;
        // A plain function pointer, so the lambdas in the table may not capture anything.
        void (*draw)();
    };
    const Case cases[] = {
        {"title", "", [] { drawTitleScreen(); }},
        {"instructions", "y\r", [] { offerInstructions(); }},
        {"table", "", [] { drawTableScreen(); }},
    };
    for (const Case& c : cases) {
        // In CP437 each glyph is a single byte, which the byte-by-byte replay relies on. In UTF-8
        // a box character would be three.
        ScriptedHost host(host::Charset::Cp437);
        host.type(c.keys);
        host.run(c.draw);
        EXPECT_EQ(rowsWrittenInColumn80(host.raw), std::vector<int>{}) << c.name;
    }
    // The replay does see a glyph in column 80.
    EXPECT_EQ(rowsWrittenInColumn80("\x1b[3;79Hab"), std::vector<int>{3});
}

TEST(ClearMessageLine, EmptyFramedLineCursorOnTheRowBelow) {
    ScriptedHost host;
    host.run([] {
        drawTableScreen();
        // Leaves text in the message line, so that the blanks expected below have to come from
        // clearing and not from the fresh table screen.
        moveCursor(2, 21);
        print("Something left from before");
        clearMessageLine();
    });
    EXPECT_EQ(host.screen.glyph(1, 21), U'│');
    EXPECT_EQ(host.screen.attribute(1, 21), 0x08);
    EXPECT_EQ(host.screen.text(2, 21, 77), std::string(77, ' '));
    EXPECT_EQ(host.screen.glyph(79, 21), U'│');
    EXPECT_EQ(host.screen.attribute(79, 21), 0x0F);
    EXPECT_EQ(host.screen.cursorCol(), 1);
    // The cursor ends at the start of row 22, which holds the bottom edge of the message box, so
    // the caller has to move it before printing a message.
    EXPECT_EQ(host.screen.cursorRow(), 22);
}

class ClearWatchingHost : public ScriptedHost {
  public:
    // Row and colour are noted before the base class does the clearing, so they are the ones in
    // force when the erase was asked for.
    void clearToEndOfLine() override {
        clearedRows.push_back(encoder.cursorRow());
        clearAttributes.push_back(encoder.attribute());
        ScriptedHost::clearToEndOfLine();
    }
    std::vector<int> clearedRows;
    std::vector<int> clearAttributes;
};

TEST(WipeScreen, BottomToTopInBlack) {
    ClearWatchingHost host;
    host.run([] {
        drawTableScreen();
        // Sets a colour that would show, white on red, so the black expected below has to be
        // chosen by the wipe itself.
        setAttribute(0x4F);
        wipeScreen();
    });
    std::vector<int> expected;
    // Each row must be cleared exactly once, from 24 up to 1; comparing the whole list catches a
    // row that is repeated, missing or out of order.
    for (int row = 24; row >= 1; --row) expected.push_back(row);
    EXPECT_EQ(host.clearedRows, expected);
    for (int a : host.clearAttributes) EXPECT_EQ(a, 0x00);
    for (int row = 1; row <= 24; ++row) {
        EXPECT_EQ(host.screen.rowText(row), std::string(80, ' ')) << row;
        // Every thirteenth column is sampled, from 1 to 79, which keeps the number of checks
        // small.
        for (int col = 1; col <= 80; col += 13) EXPECT_EQ(host.screen.attribute(col, row), 0x00);
    }
    EXPECT_EQ(host.screen.cursorCol(), 1);
    EXPECT_EQ(host.screen.cursorRow(), 1);
    // The wipe leaves black on black in force, so whatever draws next must set its colour first or
    // its text cannot be seen.
    EXPECT_EQ(host.encoder.attribute(), 0x00);
}

}  // namespace
}  // namespace karvel::test
