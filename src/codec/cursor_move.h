// The shortest cursor move between two cells of the 80 × 24 screen, for the ANSI encoder's plan.
#pragma once

#include <string>

namespace karvel::host {

// The shortest cursor move from (fromCol, fromRow) (either -1: unknown) to (col, row) on the
// 80 × 24 screen: CUP with its defaults left out, CR, CR LF, CUU/CUD/CUF/CUB, or a vertical and a
// horizontal move together.
std::string cursorMove(int fromCol, int fromRow, int col, int row);

}  // namespace karvel::host
