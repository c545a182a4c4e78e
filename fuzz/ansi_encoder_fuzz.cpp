// Fuzz target: raw bytes straight into the ANSI encoder as game text, mixed with the host's own
// operations. Pieces of kind 0 are text; kind 1 moves the cursor to the first two bytes; kind 2 sets
// the first byte as attribute; kind 3 switches the character set and forgets the terminal's state.
#include <cstddef>
#include <cstdint>

#include "codec/ansi_encoder.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    karvel::host::AnsiEncoder encoder;
    karvel::fuzz::PieceReader reader(data, size);
    karvel::fuzz::Piece piece;
    while (reader.next(piece)) {
        const auto byte = [&piece](std::size_t i) {
            return i < piece.bytes.size() ? static_cast<std::uint8_t>(piece.bytes[i]) : 0;
        };
        switch (piece.kind) {
            case 0:
                encoder.text(piece.bytes);
                break;
            case 1:
                // Outside the screen on purpose: the encoder must keep the cursor on it.
                encoder.moveCursor(byte(0) - 20, byte(1) - 20);
                KARVEL_FUZZ_CHECK(encoder.cursorCol() >= 1 && encoder.cursorCol() <= 80);
                KARVEL_FUZZ_CHECK(encoder.cursorRow() >= 1 && encoder.cursorRow() <= 24);
                break;
            case 2:
                encoder.setAttribute(byte(0));
                KARVEL_FUZZ_CHECK(encoder.attribute() == byte(0));
                break;
            case 3:
                encoder.setCharset((byte(0) & 1) != 0 ? karvel::host::Charset::Cp437
                                                      : karvel::host::Charset::Utf8);
                encoder.forgetState();
                break;
        }
        KARVEL_FUZZ_CHECK(encoder.attribute() >= -1 && encoder.attribute() <= 0xFF);
        KARVEL_FUZZ_CHECK(encoder.cursorCol() == -1 ||
                          (encoder.cursorCol() >= 1 && encoder.cursorCol() <= 80));
        KARVEL_FUZZ_CHECK(encoder.cursorRow() == -1 ||
                          (encoder.cursorRow() >= 1 && encoder.cursorRow() <= 24));
        (void)encoder.take();
    }
    return 0;
}
