// The shortest cursor move between two cells of the screen, as the planner sends it.
#include "codec/cursor_move.h"

#include <charconv>

namespace karvel::host {

namespace {

constexpr char esc = '\x1b';

void appendNumber(std::string& out, int n) {
    char buffer[12];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    out.append(buffer, end);
}

std::string csi(int n, char final, int omitted) {
    std::string s{esc, '['};
    if (n != omitted) appendNumber(s, n);
    s += final;
    return s;
}

}  // namespace

std::string cursorMove(int fromCol, int fromRow, int col, int row) {
    if (fromCol == col && fromRow == row && col > 0) return {};
    std::string best{esc, '['};
    if (row != 1 || col != 1) {
        appendNumber(best, row);
        if (col != 1) {
            best += ';';
            appendNumber(best, col);
        }
    }
    best += 'H';
    if (fromCol < 1 || fromRow < 1) return best;
    auto consider = [&best](std::string candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };
    // A vertical move keeps the column; then the shortest way along the row from there. Bare
    // line feeds and backspaces would be shorter still for short hops, but some terminals and
    // telnet clients add a carriage return to a line feed, or erase on a backspace.
    std::string vertical;
    if (row > fromRow) vertical = csi(row - fromRow, 'B', 1);
    if (row < fromRow) vertical = csi(fromRow - row, 'A', 1);
    std::string horizontal;
    if (col != fromCol) {
        horizontal = "\r";
        if (col > 1) horizontal += csi(col - 1, 'C', 1);
        auto shorter = [&horizontal](std::string candidate) {
            if (candidate.size() < horizontal.size()) horizontal = std::move(candidate);
        };
        if (col > fromCol) shorter(csi(col - fromCol, 'C', 1));
        if (col < fromCol) shorter(csi(fromCol - col, 'D', 1));
    }
    consider(horizontal + vertical);
    if (col == 1 && row == fromRow + 1) consider("\r\n");
    return best;
}

}  // namespace karvel::host
