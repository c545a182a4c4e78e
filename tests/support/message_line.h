// The game's message line (row 21 inside the frame) as the caller sees it at a moment: where its
// text starts and the text without its trailing blanks, for tests that follow the messages and
// rules shown one after another.
#pragma once

#include <string>

#include "support/screen_model.h"

namespace karvel::test {

struct MessageLine {
    int column = 79;   // the first cell that is not blank
    std::string text;  // from there, trailing blanks dropped
};

inline MessageLine messageLine(const ScreenModel& screen) {
    MessageLine line;
    line.column = 2;
    while (line.column < 79 && screen.glyph(line.column, 21) == U' ') ++line.column;
    line.text = screen.text(line.column, 21, 79 - line.column);
    while (!line.text.empty() && line.text.back() == ' ') line.text.pop_back();
    return line;
}

}  // namespace karvel::test
