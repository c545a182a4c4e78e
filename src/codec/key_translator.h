// Key translation as a pure codec: typed bytes in, key events out. Terminals send some keys in
// forms the game's key reader does not decode (the SS3 cursor keys of application mode, the
// VT220 editing keys); those become PC key codes for the game's key hook. Everything else, the
// ESC [ A..D cursor keys the reader decodes itself included, passes through untouched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace karvel::host {

struct KeyEvent {
    bool isHook = false;      // true: a PC key code (scan code × 256) for the key hook
    std::uint16_t value = 0;  // the byte, or the key code

    bool operator==(const KeyEvent&) const = default;
};

inline KeyEvent byteEvent(std::uint8_t byte) {
    return {false, byte};
}
inline KeyEvent hookEvent(std::uint16_t code) {
    return {true, code};
}

class KeyTranslator {
  public:
    // Takes one typed byte; appends the events it completes. A byte that may begin a translated
    // sequence is held until the sequence is complete, broken, or given up with expire().
    void feed(std::uint8_t byte, std::vector<KeyEvent>& out);
    // Gives up a held beginning: its bytes come out as typed.
    void expire(std::vector<KeyEvent>& out);
    bool holding() const { return !held_.empty(); }

  private:
    std::string held_;
};

}  // namespace karvel::host
