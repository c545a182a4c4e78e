// The main menu on row 18: Time, Kb, Last Bet, Quick Tutor, Quit, with a help line on row 21.
#pragma once

namespace karvel {

enum MenuItem { Time = 1, Kb = 2, LastBetItem = 3, QuickTutor = 4, Quit = 5 };

// Module-level for the visit; starts at Time.
extern MenuItem menuSelection;

void resetMainMenu();
// Returns the item chosen with Enter; Escape leaves the game and does not return.
MenuItem runMainMenu();

}  // namespace karvel
