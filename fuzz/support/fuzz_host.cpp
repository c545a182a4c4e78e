// The fuzzing host's operations: output into the encoder, every wait answered at once.
#include "support/fuzz_host.h"

#include <cstring>

namespace karvel::fuzz {

FuzzHost::FuzzHost(host::Charset charset) : encoder(charset) {
    installHost(this);
}

FuzzHost::~FuzzHost() {
    installHost(nullptr);
}

void FuzzHost::print(std::string_view text) {
    encoder.text(text);
}
void FuzzHost::putChar(char c) {
    encoder.text(std::string_view(&c, 1));
}
void FuzzHost::moveCursor(int col, int row) {
    encoder.moveCursor(col, row);
}
void FuzzHost::setAttribute(int attr) {
    encoder.setAttribute(attr);
}
void FuzzHost::setColour(int colour) {
    encoder.setAttribute(colour & 0x0F);
}
void FuzzHost::clearToEndOfLine() {
    encoder.clearToEndOfLine();
}

// The first key listed, as if the caller pressed it at once.
char FuzzHost::waitForKeys(std::string_view keys) {
    ++pauses;
    return keys.empty() ? '\r' : keys.front();
}

void FuzzHost::inputLine(char* buffer, int maxLength, int) {
    if (maxLength >= 0) std::memset(buffer, 0, static_cast<std::size_t>(maxLength) + 1);
}

void FuzzHost::returnToHost() {
    throw ReturnToHost{};
}

}  // namespace karvel::fuzz
