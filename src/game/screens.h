// The three full screens (title, instructions, table) and the screen operations other parts share.
#pragma once

namespace karvel {

void drawTitleScreen();
// Waits for Y, N or Enter; on Y shows the instructions until Enter.
void offerInstructions();
// Begins with a form feed; the cursor ends at row 22.
void drawTableScreen();
// Rows 1..3 of the instructions and table screens.
void drawHeader();
// Row 5 of the instructions and table screens (and row 20, the message box): the frame's top edge.
void drawFrameTop();
void clearMessageLine();
// Erases the screen bottom to top in black; the cursor ends at column 1, row 1.
void wipeScreen();

}  // namespace karvel
