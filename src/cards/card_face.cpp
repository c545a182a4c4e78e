// Card faces. Every face writes the same cells, so a new face in a slot leaves nothing of the old;
// the deck copy is never shown, so a card and its twin look alike.
#include "cards/card_face.h"

#include "host/cp437.h"
#include "host/host_services.h"

namespace karvel {

// Leading and trailing blanks belong to the rows: they paint the light grey of the card.
const std::array<std::array<const char*, 3>, 13> RankGlyphs = {{
    {"  ─╖  "_cp, "   ║  "_cp, "  ─╨─ "_cp},  // 1, Ace
    {" ───┐ "_cp, " ╓──┘ "_cp, " ╙─── "_cp},  // 2
    {" ╓──┐ "_cp, "  ──┤ "_cp, " ╙──┘ "_cp},  // 3
    {" ╥  ┬ "_cp, " ╙──┤ "_cp, "    ┴ "_cp},  // 4
    {" ╓─── "_cp, " ╙──┐ "_cp, " ───┘ "_cp},  // 5
    {" ╓──┐ "_cp, " ╟──┐ "_cp, " ╙──┘ "_cp},  // 6
    {" ╓──┐ "_cp, "    │ "_cp, "    ┴ "_cp},  // 7
    {" ╓──┐ "_cp, " ╟──┤ "_cp, " ╙──┘ "_cp},  // 8
    {" ╓──┐ "_cp, " ╙──┤ "_cp, " ╙──┘ "_cp},  // 9
    {"─╖ ╓─┐"_cp, " ║ ║ │"_cp, "─╨─╙─┘"_cp},  // 10
    {"  ─┬─ "_cp, "   │  "_cp, " ╙─┘  "_cp},  // 11, Jack
    {" ╓──┐ "_cp, " ║  │ "_cp, " ╙─┼┘ "_cp},  // 12, Queen
    {" ╥ ┌  "_cp, " ╟─┴┐ "_cp, " ╨  ┴ "_cp},  // 13, King
}};

namespace {

constexpr int redOnGrey = 0x74;
constexpr int blackOnGrey = 0x70;
constexpr int holdMarkerAttribute = 0x7F;

bool isRed(int suit) {
    return suit == 1 || suit == 2;
}

// Both colours are set for every suit and exactly one of them writes the symbol (CP437 3..6).
void paintSuitCorner(int col, int row, int suit) {
    moveCursor(col, row);
    setAttribute(redOnGrey);
    if (isRed(suit)) putChar(static_cast<char>(suit + 2));
    setAttribute(blackOnGrey);
    if (!isRed(suit)) putChar(static_cast<char>(suit + 2));
}

}  // namespace

void paintCardFace(int slot, const Card& card) {
    const int c = 12 * (slot - 1) + 5;
    paintSuitCorner(c, 7, card.suit);
    paintSuitCorner(c + 5, 12, card.suit);
    setAttribute(isRed(card.suit) ? redOnGrey : blackOnGrey);
    const auto& figure = RankGlyphs[static_cast<std::size_t>(card.rank - 1)];
    for (int line = 0; line < 3; ++line) {
        moveCursor(c, 8 + line);
        print("%s", figure[static_cast<std::size_t>(line)]);
    }
    moveCursor(c + 1, 11);
    setAttribute(holdMarkerAttribute);
    print("%s", "────"_cp);
}

}  // namespace karvel
