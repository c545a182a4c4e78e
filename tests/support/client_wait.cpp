// The test callers' wait: slices of at most 100 ms against a steady-clock deadline.
#include "support/client_wait.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace karvel::test {

// Gives the test callers a wait with a time limit and text without terminal escapes. pumpUntil
// asks done() before each pump and once more when time is up or pump fails, so what the last slice
// brought still counts.
bool pumpUntil(const std::function<bool()>& done, const std::function<bool(int ms)>& pump, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !pump(static_cast<int>(std::min<std::int64_t>(left, 100)))) return done();
    }
}

std::string withoutEscapes(std::string_view bytes, std::size_t from) {
    std::string plain;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            i += 2;
            while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
            // i stands on the final byte, which ++i then passes: ESC [31mX leaves X.
            continue;
        }
        plain += bytes[i];
    }
    return plain;
}

}  // namespace karvel::test
