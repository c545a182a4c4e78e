// Deal, hold and draw: five cards dealt one by one, the hold cursor moved along the button bar
// under them, holds flipped with Enter, one draw on DEAL. Ctrl-D during the selection shows
// which cards of the shoe are still in it.
#include "game/deal.h"

#include "cards/card_face.h"
#include "cards/shoe.h"
#include "game/screens.h"
#include "game/status_panel.h"
#include "host/cp437.h"
#include "host/host_services.h"
#include "term/key_reader.h"

namespace karvel {

int holdCursor = 1;

namespace {

constexpr int dealPosition = 6;

// Positions 1..5 are the HOLD buttons (and hold markers) under the cards; 6 is DEAL.
int labelColumn(int position) {
    return position == dealPosition ? 71 : 12 * (position - 1) + 6;
}
const char* labelText(int position) {
    return position == dealPosition ? "DEAL" : "HOLD";
}

void printLabel(int attribute) {
    setAttribute(attribute);
    moveCursor(labelColumn(holdCursor), 15);
    print("%s", labelText(holdCursor));
}

void dealInto(int slot) {
    const Card card = dealToSlot(slot);
    paintCardFace(slot, card);
    delayMs(500);
}

}  // namespace

void resetDeal() {
    holdCursor = 1;
}

void dealHoldAndDraw() {
    drawStatusPanel();
    for (int slot = 1; slot <= 5; ++slot) dealInto(slot);

    moveCursor(1, 18);
    setColour(7);
    clearToEndOfLine();
    print(
        "\x1b[18C\x1b[1mP\x1b[0mlease \x1b[1ms\x1b[0melect \x1b[1mt\x1b[0mhe \x1b[1mc\x1b[0mards "
        "\x1b[1my\x1b[0mou "
        "\x1b[1mw\x1b[0mish \x1b[1mt\x1b[0mo \x1b[1mh\x1b[0mold.");

    for (;;) {
        printLabel(0x5E);
        const KeyCode key = readKey();
        if (key == keyCtrlD) showShoeTable();
        printLabel(0x70);
        moveCursor(1, 1);

        if (key == '4' || key == keyLeft) holdCursor = holdCursor == 1 ? dealPosition : holdCursor - 1;
        if (key == '6' || key == keyRight) holdCursor = holdCursor == dealPosition ? 1 : holdCursor + 1;
        if (key != keyEnter) continue;
        if (holdCursor == dealPosition) break;

        moveCursor(labelColumn(holdCursor), 11);
        setAttribute(0x7F);
        bool& held = hand.held[holdCursor - 1];
        held = !held;
        print("%s", held ? "HOLD" : "────"_cp);
    }

    setAttribute(0x7F);
    for (int slot = 1; slot <= 5; ++slot) {
        moveCursor(labelColumn(slot), 11);
        print("%s", "────"_cp);
    }
    moveCursor(70, 15);
    print("\x1b[0;1;47m%s\x1b[0;30;47mDEAL\x1b[0;1;30;47m%s", "▌"_cp, "▐"_cp);

    for (int slot = 1; slot <= 5; ++slot)
        if (!hand.held[slot - 1]) dealInto(slot);
}

void showShoeTable() {
    moveCursor(1, 1);
    for (int copy = 1; copy <= 2; ++copy) {
        setAttribute(0x31);
        print("  1 2 3 4 5 6 7 8 9 0 J Q K");
    }
    print("\n");
    for (int suit = 1; suit <= 4; ++suit) {
        for (int copy = 1; copy <= 2; ++copy) {
            setAttribute(0x31);
            putChar(static_cast<char>(2 + suit));
            for (int rank = 1; rank <= 13; ++rank) print("%2i", deckTable.at(copy, suit, rank));
        }
        print("\n");
    }
    putChar(waitForKeys("\r"));

    // Give rows 1..5 back their table-screen look; the cards and the button bar were never touched.
    moveCursor(1, 1);
    drawHeader();
    clearToEndOfLine();
    print("\n");
    drawFrameTop();
    drawStatusPanel();
}

}  // namespace karvel
