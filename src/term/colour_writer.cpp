// The colour-code writer: @X<bg><fg> sets a PC attribute, @CLS@ clears the screen and keeps the
// colour, 0x01 waits for Enter. Malformed codes are swallowed, never shown, and the writer never
// reads past the end of the text.
#include "term/colour_writer.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "host/host_services.h"

namespace karvel {

namespace {

constexpr char pauseByte = 0x01;
constexpr std::string_view clearScreenTail = "CLS@";  // what follows the "@"

// Upper-case hexadecimal only: the codes are written that way and "f" is no digit.
std::optional<int> digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// The two digits of the most recent @X code of this call; until a code gives a digit there is no
// colour to return to, and nothing is sent.
struct CodeColour {
    std::optional<int> background;
    std::optional<int> foreground;

    void send() const {
        if (background && foreground) setAttribute(*background * 16 + *foreground);
    }
};

}  // namespace

void writeColoured(const char* text) {
    const std::string_view rest(text, std::strlen(text));
    CodeColour colour;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        const char c = rest[pos];
        if (c == pauseByte) {
            putChar(waitForKeys("\r"));
            ++pos;
            continue;
        }
        if (c != '@') {
            putChar(c);
            ++pos;
            continue;
        }
        ++pos;
        if (pos >= rest.size()) return;
        if (rest[pos] == 'X') {
            // Exactly four bytes whatever the digits are.
            if (pos + 2 >= rest.size()) return;
            if (auto d = digitValue(rest[pos + 1])) colour.background = d;
            if (auto d = digitValue(rest[pos + 2])) colour.foreground = d;
            pos += 3;
            colour.send();
            continue;
        }
        // Walk as much of "CLS@" as matches; the first byte that does not is swallowed too.
        std::size_t matched = 0;
        while (matched < clearScreenTail.size()) {
            if (pos + matched >= rest.size()) return;
            if (rest[pos + matched] != clearScreenTail[matched]) break;
            ++matched;
        }
        if (matched == clearScreenTail.size()) {
            print("\f");
            pos += matched;
        } else {
            pos += matched + 1;
        }
        colour.send();
    }
}

}  // namespace karvel
