// The three full screens (title, instructions, table) and the two screen operations shared by the
// game's steps: the empty message line and the wipe. Cells that a screen leaves alone are skipped
// with cursor-forward sequences, so a caller on a slow line pays only for what is drawn.
#include "game/screens.h"

#include <span>
#include <string>

#include "host/bright_text.h"
#include "host/cp437.h"
#include "host/host_services.h"
#include "host/vocabulary.h"

namespace karvel {

namespace {

constexpr const char* brightWhite = "\x1b[0;1m";
constexpr const char* darkGrey = "\x1b[0;1;30m";
constexpr const char* lightGrey = "\x1b[0m";

std::string repeated(const char* glyph, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += glyph;
    return out;
}

std::string forward(int cells) {
    return "\x1b[" + std::to_string(cells) + "C";
}

// The marquee behind the title logo: the winning hands in payout order, one endless ribbon.
constexpr std::span<const char* const> marqueeNames = std::span(handRankNames).subspan(1);

std::string marqueeRibbon(std::size_t length) {
    std::string ribbon;
    while (ribbon.size() < length)
        for (const char* name : marqueeNames) {
            ribbon += name;
            ribbon += '\xFA';  // CP437 middle dot
        }
    ribbon.resize(length);
    return ribbon;
}

// Rows 1..3 of a title band: the bright top edge, the light grey band with its centred text, and
// the shadow under it. `band` is printed from column 2 and must fill columns 2..78.
void printTitleBand(const std::string& band) {
    print("%s%s%s%s\n", brightWhite, repeated("▄"_cp, 78), lightGrey, "▄"_cp);
    print("%s%s%s%s%s\n", brightWhite, "█"_cp, band, darkGrey, "█"_cp);
    print("%s%s%s%s\n", lightGrey, "▀"_cp, darkGrey, repeated("▀"_cp, 78));
}

// The logo's eight rows from column 17: a cyan frame with Karvel inside, the K six rows high in
// bright cyan with its top row standing in the frame's top edge, "arvel" four rows high in cyan.
const char* const logoRows[8] = {
    "\x1b[0;36m┌───\x1b[1m██\x1b[0;36m───\x1b[1m▄█▀\x1b[0;36m──────────────────────────────────┐"_cp,
    "│   \x1b[1m██ ▄█▀  \x1b[0;36m                                  │"_cp,
    "│   \x1b[1m███▀    \x1b[0;36m  ▀▀▀█▄ ██▄▀▀ ██  ██ ▄█▀▀█▄ ██    │"_cp,
    "│   \x1b[1m██▀█▄   \x1b[0;36m  ▄▄▄██ ██    ██  ██ ██▄▄██ ██    │"_cp,
    "│   \x1b[1m██  ▀█▄ \x1b[0;36m ██  ██ ██    ██  ██ ██     ██    │"_cp,
    "│   \x1b[1m██    ██\x1b[0;36m ▀█▄▄██ ██     ▀██▀  ▀█▄▄▄▄ ██    │"_cp,
    "│                                             │"_cp,
    "└─────────────────────────────────────────────┘"_cp,
};

// The left column of the instructions (from column 3) and the payout column (from column 57); the
// bright initials are marked with braces.
struct InstructionRow {
    const char* rules;
    const char* payout;
};
constexpr InstructionRow instructionRows[11] = {
    {"{T}he game  is very easy,  you need to gamble for more"_bright, "{M}ultiplication {R}ates"_bright},
    {"{K}b's/{M}in's,  that allows you to  download more files"_bright, nullptr},
    {"or stay longer online on this {BBS}. {I}sn't that great?"_bright, "{P}air ............ {1}x"_bright},
    {nullptr, "{D}ouble {P}air ..... {2}x"_bright},
    {"{Y}ou may  once change  the drawn cards.  {B}ut, by then"_bright, "{S}mall {S}treet .... {3}x"_bright},
    {"you  must get  one of the combinations  shown at the"_bright, "{L}arge {S}treet .... {4}x"_bright},
    {"right side  of the screen.  {F}or example,  if you got"_bright, "{T}hree of a {K}ind . {5}x"_bright},
    {"a {S}mall {S}treet, you get {3} times the amount your bet."_bright,
     "{F}ull {H}ouse ...... {6}x"_bright},
    {nullptr, "{F}our of a {K}ind .. {7}x"_bright},
    {"{Y}ou  can only  double  your daily  {K}b's/{M}in's limits"_bright, "{P}oker ........... {8}x"_bright},
    {"with this Game and, you can't bet  your last 5 {M}ins."_bright, nullptr},
};

// Frame rows shared by the instructions and the table screen.
void printFrameBottom() {
    print("%s%s%s%s%s\n", darkGrey, "└"_cp, brightWhite, repeated("─"_cp, 77), "┘"_cp);
}
void printFrameEdges() {
    print("%s%s%s%s%s\n", darkGrey, "│"_cp, forward(77), brightWhite, "│"_cp);
}

}  // namespace

void drawHeader() {
    print("%s%s\n", brightWhite, repeated("▄"_cp, 79));
    // The name band: Orvanth from column 5, K a r v e l centred, the version from column 63.
    print(
        "\x1b[0;47m    \x1b[1mO\x1b[30mrvanth"
        "                       "
        "\x1b[0;1;34;47mK\x1b[0;34;47m a r v e l"
        "                 "
        "\x1b[0;1;47mV\x1b[30mersion \x1b[37m1\x1b[30m.\x1b[37m1"
        "\x1b[0;47m      \n");
    print("%s%s\n", darkGrey, repeated("▀"_cp, 79));
}

void drawFrameTop() {
    print("%s%s%s%s%s\n", darkGrey, "┌"_cp, repeated("─"_cp, 77), brightWhite, "┐"_cp);
}

void drawTitleScreen() {
    print("\x1b[40m\x1b[2J");
    printTitleBand(std::string("\x1b[0;47m") + std::string(28, ' ') +
                   "\x1b[1;34mO\x1b[0;34;47mrvanth \x1b[1mP\x1b[0;34;47mresents ..." + std::string(29, ' '));
    const std::string ribbon = marqueeRibbon(13 * 79);
    print("%s", darkGrey);
    for (int row = 0; row < 13; ++row) print("%s\n", ribbon.substr(row * 79, 79));
    // The credit line: 46 characters centred in the 77 of the band.
    printTitleBand(std::string("\x1b[0;47m") + std::string(15, ' ') +
                   "\x1b[1mF\x1b[30mive \x1b[37mC\x1b[30mard \x1b[37mD\x1b[30mraw \xFA "
                   "\x1b[37mT\x1b[30mwo \x1b[37mD\x1b[30mecks \xFA "
                   "\x1b[37mE\x1b[30might \x1b[37mW\x1b[30mays to \x1b[37mW\x1b[30min" +
                   std::string("\x1b[0;47m") + std::string(16, ' '));
    print("\n");

    delayMs(250);

    moveCursor(1, 7);
    for (const char* row : logoRows) print("\x1b[16C%s\n", row);

    moveCursor(1, 21);
    print("\x1b[0m\x1b[19C{D}o {y}ou {w}ant {t}o {s}ee {t}he {i}nstructions [y,{N}]? "_bright);
}

void offerInstructions() {
    if (waitForKeys("YN\r") != 'Y') return;
    wipeScreen();
    drawHeader();
    print("\n");
    drawFrameTop();
    print("%s%s%s%s", darkGrey, "│"_cp, forward(27), lightGrey);
    print("%s", "{O}perating  {I}ntructions"_bright);
    print("%s%s%s\n", forward(28), brightWhite, "│"_cp);
    print("%s%s%s%s%s%s%s%s\n", darkGrey, "│"_cp, forward(27), lightGrey, repeated("─"_cp, 22), forward(28),
          brightWhite, "│"_cp);
    printFrameEdges();
    for (const InstructionRow& row : instructionRows) {
        print("%s%s%s", darkGrey, "│"_cp, lightGrey);
        int col = 2;
        if (row.rules != nullptr) {
            print("%s", forward(3 - col));
            print("%s", row.rules);
            col = 55;
        }
        if (row.payout != nullptr) {
            print("%s", forward(57 - col));
            print("%s", row.payout);
            col = 77;
        }
        print("%s%s%s\n", forward(79 - col), brightWhite, "│"_cp);
    }
    printFrameBottom();
    print("\n%s\x1b[28C", lightGrey);
    print("%s", "Press [{ENTER}] {t}o {c}ontinue."_bright);
    waitForKeys("\r");
}

void drawTableScreen() {
    print("\f");
    drawHeader();
    print("\n");
    drawFrameTop();

    // The cards row: five empty card frames and the deck, each ten columns wide.
    for (int row = 6; row <= 13; ++row) {
        std::string line = std::string(darkGrey) + "│"_cp + forward(1) + "\x1b[0;1;47m";
        for (int k = 1; k <= 6; ++k) {
            if (k == 6) line += forward(7) + "\x1b[0;1;47m";
            if (row == 6) {
                line += "┌────────┐"_cp;
            } else if (row == 13) {
                line += "└────────┘"_cp;
            } else if (k == 6) {
                line += "│"_cp;
                line += "\x1b[0;34;47m";
                line += (row % 2 == 1) ? "▒▓▒▓▒▓▒▓"_cp : "▓▒▓▒▓▒▓▒"_cp;
                line += "\x1b[0;1;47m";
                line += "│"_cp;
            } else {
                line += "│        │"_cp;
            }
            if (k < 5) line += forward(2);
        }
        line += forward(1) + brightWhite + "│"_cp;
        print("%s\n", line);
    }
    printFrameEdges();

    // The button bar: HOLD under each card, DEAL under the deck.
    std::string bar = std::string(darkGrey) + "│"_cp + forward(3);
    for (int k = 1; k <= 6; ++k) {
        if (k == 6) bar += forward(5);
        bar += std::string("\x1b[0;1;47m") + "▌"_cp + "\x1b[0;30;47m" + (k == 6 ? "DEAL" : "HOLD") +
               "\x1b[0;1;30;47m" + "▐"_cp;
        if (k < 6) bar += forward(6);
    }
    bar += forward(3) + brightWhite + "│"_cp;
    print("%s\n", bar);
    printFrameBottom();
    print("\n");

    print("%s\x1b[11C", lightGrey);
    print("%s", "{T}ime\x1b[7C{K}b\x1b[7C{L}ast {B}et\x1b[7C{Q}uick {T}utor\x1b[7C{Q}uit"_bright);
    print("\n\n");

    drawFrameTop();
    printFrameEdges();
    print("%s%s%s%s%s", darkGrey, "└"_cp, brightWhite, repeated("─"_cp, 77), "┘"_cp);
}

void clearMessageLine() {
    moveCursor(1, 21);
    print("%s%s%s%s%s\n", darkGrey, "│"_cp, std::string(77, ' '), brightWhite, "│"_cp);
}

void wipeScreen() {
    setAttribute(0x00);
    for (int row = 24; row >= 1; --row) {
        moveCursor(1, row);
        clearToEndOfLine();
    }
}

}  // namespace karvel
