// The key reader: the one way every screen reads a key. Bytes from pollKey and PC key codes from
// the host's key hook become one set of codes; ANSI cursor sequences are decoded.
#pragma once

#include <cstdint>

namespace karvel {

using KeyCode = std::int16_t;  // a character (sign-widened byte) or a PC scan code × 256

inline constexpr KeyCode keyEnter = 13;
inline constexpr KeyCode keyEscape = 27;
inline constexpr KeyCode keyCtrlD = 4;
inline constexpr KeyCode keyUp = 0x4800;
inline constexpr KeyCode keyDown = 0x5000;
inline constexpr KeyCode keyLeft = 0x4B00;
inline constexpr KeyCode keyRight = 0x4D00;
inline constexpr KeyCode keyHome = 0x4700;
inline constexpr KeyCode keyEnd = 0x4F00;
inline constexpr KeyCode keyIns = 0x5200;
inline constexpr KeyCode keyDel = 0x5300;

// Module-level: the one key the hook holds for the reader.
extern bool hookKeyPending;
extern std::uint16_t hookKey;

// Sets the reader's visit state afresh (no pending hook key).
void resetKeyReader();
// Waits for a key, running the idle routine before every poll.
KeyCode readKey();
// Registered with installKeyHook: takes the eight cursor and editing keys, refuses the rest.
int keyHookHandler(std::uint16_t keyCode);

}  // namespace karvel
