// Card faces: the suit symbols, the three-row rank figure and the hold marker painted inside one
// of the five card frames of the table screen.
#pragma once

#include <array>

#include "cards/shoe.h"

namespace karvel {

// Three rows of six CP437 characters per rank; index rank - 1.
extern const std::array<std::array<const char*, 3>, 13> RankGlyphs;

// Paints slot 1..5; leaves the attribute at 0x7F.
void paintCardFace(int slot, const Card& card);

}  // namespace karvel
