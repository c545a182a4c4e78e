// The key reader. Typed bytes and the host's key-hook codes become one set of codes, so a screen
// tests for the PC scan code of a cursor key whichever road the key took. The escape budget counts
// polls; how long that is in time is the host's pollKey's business.
#include "term/key_reader.h"

#include <array>

#include "host/host_services.h"
#include "lifecycle/idle.h"

namespace karvel {

bool hookKeyPending = false;
std::uint16_t hookKey = 0;

namespace {

constexpr int escapeBudgetPolls = 1000;

struct CursorKey {
    char letter;  // final letter of ESC [ letter
    KeyCode code;
};
constexpr std::array<CursorKey, 8> cursorKeys = {{
    {'A', keyUp},
    {'B', keyDown},
    {'C', keyRight},
    {'D', keyLeft},
    {'H', keyHome},
    {'K', keyEnd},
    {'R', keyIns},
    {'S', keyDel},
}};

enum class ReaderState { Plain, AfterEscape, AfterBracket };

KeyCode asCharacter(std::uint8_t byte) {
    return static_cast<KeyCode>(static_cast<std::int8_t>(byte));
}

}  // namespace

void resetKeyReader() {
    hookKeyPending = false;
    hookKey = 0;
}

int keyHookHandler(std::uint16_t keyCode) {
    // Whole 16-bit comparison: a cursor key whose character byte is not 0 is some other key.
    for (const auto& key : cursorKeys)
        if (keyCode == static_cast<std::uint16_t>(key.code)) {
            hookKeyPending = true;
            hookKey = keyCode;
            return 1;
        }
    return 0;
}

KeyCode readKey() {
    ReaderState state = ReaderState::Plain;
    int budget = escapeBudgetPolls;
    for (;;) {
        idleRoutine();
        std::uint8_t byte = pollKey();
        if (byte == 0) {
            if (hookKeyPending) {
                hookKeyPending = false;
                return static_cast<KeyCode>(hookKey);
            }
            continue;
        }
        if (state == ReaderState::Plain) {
            if (byte != keyEscape) return asCharacter(byte);
            // Whatever follows an Escape must come within the budget, or it was a lone Escape.
            do {
                if (budget == 0) return keyEscape;
                --budget;
                byte = pollKey();
            } while (byte == 0);
            state = ReaderState::AfterEscape;
        }
        if (state == ReaderState::AfterEscape) {
            if (byte != '[') return asCharacter(byte);
            state = ReaderState::AfterBracket;
            continue;
        }
        for (const auto& key : cursorKeys)
            if (byte == static_cast<std::uint8_t>(key.letter)) return key.code;
        return asCharacter(byte);
    }
}

}  // namespace karvel
