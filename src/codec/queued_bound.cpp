// The constant-time bound on the ANSI encoder's plan.
//
// The plan writes the cells that differ from the screen it starts from, row by row from the
// left. A cell right behind another such cell costs its glyph and the pen change between the two
// (the cursor is already there, in the other's pen); any other costs at most a move (a CUP is
// always a candidate, and a gap is rewritten only where that costs no more than the move), a pen
// and its glyph. An erase of a row's blank rest costs at most a move, a pen and three bytes, which
// the first cell it covers pays but for two bytes: every row with changes adds a move and a pen
// more. A pending clear adds a pen and ED 2, the return to the game's cursor one move.
#include "codec/queued_bound.h"

#include <algorithm>

#include "codec/ansi_planner.h"
#include "codec/terminal_pen.h"

namespace karvel::host {

namespace {

constexpr std::size_t longestMove = 8;  // ESC [ 2 4 ; 8 0 H
constexpr std::size_t longestPen = longestSgr;
constexpr std::size_t longestGlyph = 3;  // a CP437 glyph in UTF-8
constexpr std::size_t clearBytes = 4;    // ESC [ 2 J

// The most a change to `to` costs from any pen the plan can leave showing attribute `from`: as
// set, with light grey named (SGR 37), or reversed.
std::size_t longestChange(int from, int to) {
    std::size_t most = sgrLength(from, to);
    if ((from & 7) == 7) most = std::max(most, sgrLength(from | penWhiteSet, to));
    if ((from & 0x7F) == 0x70) most = std::max(most, sgrLength(from | penReverse, to));
    return most;
}

std::uint8_t chargeOf(const ScreenState& state, Charset charset, std::size_t i) {
    if (!state.differs(i)) return 0;
    const unsigned char g = glyphOf(state.want[i]);
    const std::size_t glyph = glyphAsItIs(g, charset) ? 1 : longestGlyph;
    if (i % screenColumns > 0 && state.differs(i - 1))
        return static_cast<std::uint8_t>(glyph +
                                         longestChange(attrOf(state.want[i - 1]), attrOf(state.want[i])));
    return static_cast<std::uint8_t>(glyph + longestMove + longestPen);
}

}  // namespace

void QueuedBound::recharge(const ScreenState& state, Charset charset, std::size_t at) {
    for (std::size_t i = at; i <= at + 1 && i < charge_.size() && (i == at || i % screenColumns > 0); ++i) {
        charged_ -= charge_[i];
        charge_[i] = chargeOf(state, charset, i);
        charged_ += charge_[i];
    }
}

void QueuedBound::rechargeAll(const ScreenState& state, Charset charset) {
    for (std::size_t at = 0; at < charge_.size(); ++at) recharge(state, charset, at);
}

void QueuedBound::clear() {
    charge_.fill(0);
    charged_ = 0;
}

void QueuedBound::settled(const std::bitset<screenRows>& dirty) {
    for (int r = 0; r < screenRows; ++r)
        if (dirty[r]) std::fill_n(charge_.begin() + r * screenColumns, screenColumns, 0);
    charged_ = 0;
}

std::size_t QueuedBound::bound(std::size_t decided, const ScreenState& state, int col, int row) const {
    std::size_t bound = decided + charged_ + state.dirty.count() * (longestMove + longestPen);
    if (state.clearAttr >= 0) bound += longestPen + clearBytes;
    if (charged_ > 0 || state.clearAttr >= 0 || col != state.terminal.col || row != state.terminal.row)
        bound += longestMove;
    return bound;
}

}  // namespace karvel::host
