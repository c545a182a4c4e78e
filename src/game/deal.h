// Deal, hold and draw: five cards dealt, any of them held on the button bar, one draw; Ctrl-D
// shows the shoe.
#pragma once

namespace karvel {

// Module-level: the hold cursor, 1..5 the HOLD buttons, 6 DEAL; set to 1 at visit start.
extern int holdCursor;

void resetDeal();
void dealHoldAndDraw();
void showShoeTable();

}  // namespace karvel
