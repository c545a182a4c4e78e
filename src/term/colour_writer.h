// The colour-code writer: texts with in-line @X colour codes, the @CLS@ clear-screen code and the
// pause byte 0x01.
#pragma once

namespace karvel {

void writeColoured(const char* text);

}  // namespace karvel
