// Fuzz target: typed bytes on their way to the game. The cursor-report scanner picks reports out
// of them, the key translator turns what is left into key events, and the plain bytes edit a line.
// The first byte chooses the line's mode (top two bits) and length (low six bits); pieces of kind 3
// end with the translator giving up a held sequence, as the session does when no more bytes come.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/key_translator.h"
#include "codec/line_editor.h"
#include "codec/terminal_report.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"

namespace {

constexpr karvel::host::LineMode modes[4] = {karvel::host::LineMode::Text, karvel::host::LineMode::Hidden,
                                             karvel::host::LineMode::Number, karvel::host::LineMode::Number};

bool admitted(karvel::host::LineMode mode, char c) {
    if (mode == karvel::host::LineMode::Number) return c >= '0' && c <= '9';
    return c >= 0x20 && c < 0x7F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto mode = modes[data[0] >> 6];
    const int maxLength = data[0] & 0x3F;
    karvel::host::LineEditor editor(maxLength, mode);
    karvel::host::CursorReportScanner scanner;
    karvel::host::KeyTranslator translator;
    karvel::fuzz::PieceReader reader(data + 1, size - 1);
    karvel::fuzz::Piece piece;
    std::size_t typed = 0, keyBytes = 0;
    std::vector<karvel::host::KeyEvent> events;
    while (reader.next(piece)) {
        typed += piece.bytes.size();
        scanner.feed(piece.bytes);
        if (piece.kind == 3) scanner.flush();
        while (auto report = scanner.takeReport()) {
            KARVEL_FUZZ_CHECK(report->row >= 0 && report->col >= 0);
        }
        const std::string keys = scanner.takeKeys();
        keyBytes += keys.size();
        for (char c : keys) translator.feed(static_cast<std::uint8_t>(c), events);
        if (piece.kind == 3) {
            translator.expire(events);
            KARVEL_FUZZ_CHECK(!translator.holding());
        }
        for (const auto& event : events) {
            if (event.isHook) continue;
            KARVEL_FUZZ_CHECK(event.value <= 0xFF);
            const std::string echo = editor.feed(static_cast<std::uint8_t>(event.value));
            if (mode == karvel::host::LineMode::Hidden)
                KARVEL_FUZZ_CHECK(echo.find_first_not_of("*\b ") == std::string::npos);
        }
        events.clear();
        // Reports and keys together never come to more than was typed.
        KARVEL_FUZZ_CHECK(keyBytes <= typed);
        KARVEL_FUZZ_CHECK(static_cast<int>(editor.text().size()) <= maxLength);
        for (char c : editor.text()) KARVEL_FUZZ_CHECK(admitted(mode, c));
    }
    return 0;
}
