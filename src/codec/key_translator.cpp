// The sequences that become PC key codes, and the holding of their beginnings.
#include "codec/key_translator.h"

#include <array>
#include <string_view>

namespace karvel::host {

namespace {

struct Translation {
    std::string_view sequence;
    std::uint16_t code;
};

// SS3 forms come from terminals in application cursor mode; the tilde forms from the editing
// keypad of VT220-style terminals (xterm, tmux, the Linux console), rxvt's Home and End, and
// xterm's End in normal mode (its Home, ESC [ H, the key reader decodes itself).
constexpr std::array<Translation, 13> translations{{
    {"\x1bOA", 0x4800},   // Up
    {"\x1bOB", 0x5000},   // Down
    {"\x1bOC", 0x4D00},   // Right
    {"\x1bOD", 0x4B00},   // Left
    {"\x1bOH", 0x4700},   // Home
    {"\x1bOF", 0x4F00},   // End
    {"\x1b[1~", 0x4700},  // Home
    {"\x1b[4~", 0x4F00},  // End
    {"\x1b[2~", 0x5200},  // Ins
    {"\x1b[3~", 0x5300},  // Del
    {"\x1b[7~", 0x4700},  // Home (rxvt)
    {"\x1b[8~", 0x4F00},  // End (rxvt)
    {"\x1b[F", 0x4F00},   // End (xterm)
}};

}  // namespace

void KeyTranslator::feed(std::uint8_t byte, std::vector<KeyEvent>& out) {
    if (held_.empty() && byte != 0x1B) {
        out.push_back(byteEvent(byte));
        return;
    }
    held_ += static_cast<char>(byte);
    bool beginning = false;
    for (const auto& t : translations) {
        if (t.sequence == held_) {
            held_.clear();
            out.push_back(hookEvent(t.code));
            return;
        }
        if (t.sequence.starts_with(held_)) beginning = true;
    }
    if (beginning) return;
    // Not one of ours: what was held goes out as typed, and the last byte starts afresh, since
    // it may itself be the Escape of the next sequence.
    const std::string before = held_.substr(0, held_.size() - 1);
    held_.clear();
    for (char c : before) out.push_back(byteEvent(static_cast<std::uint8_t>(c)));
    feed(byte, out);
}

void KeyTranslator::expire(std::vector<KeyEvent>& out) {
    for (char c : held_) out.push_back(byteEvent(static_cast<std::uint8_t>(c)));
    held_.clear();
}

}  // namespace karvel::host
