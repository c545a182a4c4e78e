// The constant-time bound on the ANSI encoder's plan: at least as many bytes as plan() would make
// of the screen model, kept up to date cell by cell as the game writes, so that a node can check
// its output against a high-water mark on every print without working the plan out. Every pen
// change it counts is the length the pen's own SGR routine gives (terminal_pen.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/screen_state.h"

namespace karvel::host {

class QueuedBound {
  public:
    // Cell `at` was written or erased: its charge, and that of the cell after it on its row (which
    // depends on it), are worked out again.
    void recharge(const ScreenState& state, Charset charset, std::size_t at);
    // Every cell's charge again, after the glyphs' charset changed.
    void rechargeAll(const ScreenState& state, Charset charset);
    // Nothing charged: the screen was cleared or forgotten.
    void clear();
    // The plan went out: the rows it wrote carry no charge any more.
    void settled(const std::bitset<screenRows>& dirty);

    // At least the size of `decided` bytes followed by plan(state, col, row, charset).
    std::size_t bound(std::size_t decided, const ScreenState& state, int col, int row) const;

  private:
    // What each cell can add to the plan at most (only cells of dirty rows carry any), and their sum.
    std::array<std::uint8_t, screenColumns * screenRows> charge_{};
    std::size_t charged_ = 0;
};

}  // namespace karvel::host
