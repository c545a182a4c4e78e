// A preload (LD_PRELOAD) that makes std::rand deal the same cards in every process: the real
// binary's golden recordings compare every byte a caller receives, the cards included, and every
// host seeds std::rand from std::random_device at the start of a visit (karvel play, karvel door,
// each node of karvel serve), which no command-line option or environment variable of ours turns
// off. With this library preloaded, srand is ignored and rand is a fixed 64-bit linear
// congruential generator that starts from the same state in every process, so a visit that
// receives the same keys deals the same hands. Built on its own (never into the tests' support
// library, which would change the cards of the in-process tests) and without the sanitizers: a
// preload comes before the sanitizer runtime, which then wants ASAN_OPTIONS=verify_asan_link_order=0.
#include <cstdint>

namespace {

// The state at the start of every process; a forked node inherits its parent's, and the server
// never deals a card itself, so each node starts from here too.
std::uint64_t state = 0x4b617276656c21ULL;

}  // namespace

extern "C" {

void srand(unsigned int) {}

int rand() {
    // Knuth's MMIX multiplier and increment; the top 31 bits, as RAND_MAX is 2^31 - 1.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>(state >> 33);
}

}  // extern "C"
