// The ANSI encoder's model of the caller's screen: forgetting it, following a plan sent and a scroll.
#include "codec/screen_state.h"

#include <algorithm>

namespace karvel::host {

void ScreenState::forget() {
    shown.fill(unknownCell);
    want.fill(unknownCell);
    dirty.reset();
    clearAttr = -1;
}

void ScreenState::sent(const Terminal& after) {
    for (int r = 0; r < screenRows; ++r)
        if (dirty[r])
            std::copy_n(want.begin() + r * screenColumns, screenColumns, shown.begin() + r * screenColumns);
    dirty.reset();
    clearAttr = -1;
    terminal = after;
}

void ScreenState::scroll() {
    for (Screen* s : {&shown, &want}) {
        std::copy(s->begin() + screenColumns, s->end(), s->begin());
        std::fill(s->end() - screenColumns, s->end(), unknownCell);
    }
}

}  // namespace karvel::host
