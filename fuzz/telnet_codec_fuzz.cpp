// Fuzz target: the telnet codec as a client drives it. Pieces of kind 0 and 2 are bytes off the
// wire (2 also drains the server's output first), kind 1 is the host's output, kind 3 is the host's
// output after the server gave up waiting for negotiation and went raw.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/telnet_codec.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    karvel::host::TelnetCodec codec;
    codec.start();
    karvel::fuzz::PieceReader reader(data, size);
    karvel::fuzz::Piece piece;
    std::string keys;
    while (reader.next(piece)) {
        switch (piece.kind) {
            case 2:
                (void)codec.takeOutput();
                [[fallthrough]];
            case 0:
                codec.receive(piece.bytes, keys);
                break;
            case 3:
                codec.setRaw();
                [[fallthrough]];
            case 1: {
                (void)codec.takeOutput();  // the negotiation's replies so far
                codec.send(piece.bytes);
                // Escaping only ever adds bytes; raw output is the bytes themselves.
                const std::string out = codec.takeOutput();
                KARVEL_FUZZ_CHECK(out.size() >= piece.bytes.size());
                if (codec.raw()) KARVEL_FUZZ_CHECK(out == piece.bytes);
                break;
            }
        }
        // Line ends reach the game as CR alone, whatever the client sent.
        KARVEL_FUZZ_CHECK(keys.find('\n') == std::string::npos);
        KARVEL_FUZZ_CHECK(codec.terminalType().size() <= 40);
        KARVEL_FUZZ_CHECK(codec.columns() >= 0 && codec.columns() <= 65535);
        KARVEL_FUZZ_CHECK(codec.rows() >= 0 && codec.rows() <= 65535);
    }
    return 0;
}
