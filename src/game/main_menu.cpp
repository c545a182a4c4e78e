// The main menu: a highlight moved along the five items of row 18 with the cursor keys (or 4 and
// 6), a help line for the highlighted item on row 21, Enter to choose, Escape to leave the game.
#include "game/main_menu.h"

#include "game/screens.h"
#include "game/wagers.h"
#include "host/host_services.h"
#include "lifecycle/visit.h"
#include "term/colour_writer.h"
#include "term/key_reader.h"

namespace karvel {

MenuItem menuSelection = Time;

namespace {

struct MenuLabel {
    int column;
    const char* highlighted;
    const char* normal;
};

// Index item - 1. Each label starts with a blank one column before the word of the table screen.
constexpr MenuLabel menuLabels[5] = {
    {11, "@X7F T@X70ime ", "@X0F T@X07ime "},
    {22, "@X7F K@X70b ", "@X0F K@X07b "},
    {31, "@X7F L@X70ast @X7FB@X70et ", "@X0F L@X07ast @X0FB@X07et "},
    {46, "@X7F Q@X70uick @X7FT@X70utor ", "@X0F Q@X07uick @X0FT@X07utor "},
    {64, "@X7F Q@X70uit ", "@X0F Q@X07uit "},
};

const MenuLabel& labelOf(MenuItem item) {
    return menuLabels[item - 1];
}

// The help line of an item, at the cursor (column 2, row 21); its cursor-forward centres it.
void printHelpLine(MenuItem item) {
    switch (item) {
        case Time:
            print(
                "\x1b[0;1m\x1b[20CP\x1b[0mlay for more \x1b[0;1mT\x1b[0mime (\x1b[0;1mM\x1b[0maximum "
                "\x1b[0;1m%ld M\x1b[0min)",
                maximumWageMin);
            return;
        case Kb:
            print(
                "\x1b[0;1m\x1b[21C\x1b[0;1mP\x1b[0mlay for more \x1b[0;1mK\x1b[0mb (\x1b[0;1mM\x1b[0maximum "
                "\x1b[0;1m%ld K\x1b[0mb)",
                maximumWageKb);
            return;
        case LastBetItem:
            if (LastBet.kind == WagerKind::Kb)
                print(
                    "\x1b[28C\x1b[0;1mR\x1b[0meplay \x1b[0;1mL\x1b[0mast \x1b[0;1mB\x1b[0met (\x1b[0;1m%i "
                    "K\x1b[0mb)",
                    LastBet.amount);
            else
                print(
                    "\x1b[28C\x1b[0;1mR\x1b[0meplay \x1b[0;1mL\x1b[0mast \x1b[0;1mB\x1b[0met (\x1b[0;1m%i "
                    "Min\x1b[0m)",
                    LastBet.amount);
            return;
        case QuickTutor:
            print(
                "\x1b[0;1m\x1b[20CL\x1b[0mearn the \x1b[1mB\x1b[0masics of \x1b[1mP\x1b[0moker in "
                "\x1b[0;1m1\x1b[0m "
                "minute !");
            return;
        case Quit:
            print("\x1b[26C\x1b[0;1mR\x1b[0meturn to \x1b[0;1m%s\x1b[0m !", hostConfig().systemName);
            return;
    }
}

}  // namespace

void resetMainMenu() {
    menuSelection = Time;
}

MenuItem runMainMenu() {
    for (;;) {
        moveCursor(labelOf(menuSelection).column, 18);
        writeColoured(labelOf(menuSelection).highlighted);
        clearMessageLine();
        moveCursor(2, 21);
        printHelpLine(menuSelection);

        const KeyCode key = readKey();
        if (key == keyEscape) {
            wipeScreen();
            moveCursor(1, 3);
            leaveGame();
        }
        moveCursor(labelOf(menuSelection).column, 18);
        writeColoured(labelOf(menuSelection).normal);

        if (key == '4' || key == keyLeft)
            menuSelection = menuSelection == Time ? Quit : MenuItem(menuSelection - 1);
        if (key == '6' || key == keyRight)
            menuSelection = menuSelection == Quit ? Time : MenuItem(menuSelection + 1);
        if (key == keyEnter) return menuSelection;
    }
}

}  // namespace karvel
