// What the test callers (telnet and WebSocket) share: waiting, a bounded slice at a time, for
// what the server sends, and the text of what it sent without escape sequences.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace karvel::test {

// Calls pump(ms) in slices of at most 100 ms until done() holds, timeoutMs has passed, or pump
// returns false (the line closed); then tells whether done() holds.
bool pumpUntil(const std::function<bool()>& done, const std::function<bool(int ms)>& pump, int timeoutMs);

// `bytes` from `from` on, without their CSI escape sequences.
std::string withoutEscapes(std::string_view bytes, std::size_t from = 0);

}  // namespace karvel::test
