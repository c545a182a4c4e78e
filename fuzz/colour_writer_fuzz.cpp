// Fuzz target: texts with colour codes, as the game's tutor pages and banners hold them, through
// the game's colour-code writer into the ANSI encoder. The writer takes NUL-terminated texts: the
// input is cut at its first NUL. The first byte picks the terminal's character set.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/fuzz_check.h"
#include "support/fuzz_host.h"
#include "term/colour_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto charset = (data[0] & 1) != 0 ? karvel::host::Charset::Cp437 : karvel::host::Charset::Utf8;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);  // ends at a NUL
    karvel::fuzz::FuzzHost host(charset);
    karvel::writeColoured(text.c_str());
    const auto& encoder = host.encoder;
    KARVEL_FUZZ_CHECK(encoder.attribute() >= -1 && encoder.attribute() <= 0xFF);
    KARVEL_FUZZ_CHECK(encoder.cursorCol() == -1 || (encoder.cursorCol() >= 1 && encoder.cursorCol() <= 80));
    KARVEL_FUZZ_CHECK(encoder.cursorRow() == -1 || (encoder.cursorRow() >= 1 && encoder.cursorRow() <= 24));
    // Every pause byte waits once; the writer never waits for anything else.
    std::size_t pauseBytes = 0;
    for (char c : std::string_view(text.c_str())) pauseBytes += c == '\x01';
    KARVEL_FUZZ_CHECK(host.pauses <= pauseBytes);
    return 0;
}
