// Golden recordings: compare with a fixture, or write it under KARVEL_WRITE_GOLDEN=1.
#include "support/golden_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace karvel::test {

std::filesystem::path fixturePath(const std::filesystem::path& relative) {
    return std::filesystem::path(KARVEL_SOURCE_DIR) / "tests/fixtures" / relative;
}

bool writingGolden() {
    const char* value = std::getenv("KARVEL_WRITE_GOLDEN");
    return value != nullptr && std::string_view(value) == "1";
}

// Makes bytes readable on one line of a failure message. The backslash is doubled, so a real
// newline (\n) and a backslash followed by an n (\\n) stay apart; other control bytes and those
// from 0x7F up come out as hex, 0xC9 as \xC9.
std::string escapedBytes(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (byte == 0x1B)
            out += "\\e";
        else if (c == '\\')
            out += "\\\\";
        else if (byte >= 0x20 && byte < 0x7F)
            out += c;
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out;
}

// 64-bit FNV-1a: xor first, then multiply, wrapping modulo 2^64. The cast keeps bytes from 0x80 up
// from being sign-extended into the upper bits. Empty input gives the starting value.
std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

::testing::AssertionResult matchesGolden(const std::filesystem::path& relative, std::string_view actual) {
    const std::filesystem::path file = fixturePath(relative);
    // In writing mode the fixture is replaced and nothing is compared, so the run succeeds
    // whatever the bytes are, provided they can be written.
    if (writingGolden()) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(actual.data(), static_cast<std::streamsize>(actual.size()));
        if (!out) return ::testing::AssertionFailure() << file << ": cannot be written";
        return ::testing::AssertionSuccess();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return ::testing::AssertionFailure()
               << file << " is missing: KARVEL_WRITE_GOLDEN=1 writes it from this run";
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (expected == actual) return ::testing::AssertionSuccess();

    // Stops at the end of the shorter text, so when one is a prefix of the other the offset is the
    // shorter length.
    const auto differ = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const auto offset = static_cast<std::size_t>(differ.first - expected.begin());
    const long line = 1 + std::count(expected.begin(), differ.first, '\n');
    constexpr std::size_t before = 60, after = 60;
    // For offset 100 the excerpt starts at byte 40: 60 bytes, the mark, then up to 60 from byte
    // 100 on.
    const std::size_t from = offset > before ? offset - before : 0;
    auto around = [&](std::string_view bytes) {
        // Holds just for an empty text, since `offset` never passes the end of either one.
        if (from >= bytes.size()) return std::string("(ends before)");
        return escapedBytes(bytes.substr(from, offset - from)) + " >>> " +
               escapedBytes(bytes.substr(std::min(offset, bytes.size()), after));
    };
    return ::testing::AssertionFailure()
           << file << ": differs at byte " << offset << " (line " << line << "); fixture " << expected.size()
           << " bytes, this run " << actual.size() << " bytes\n  fixture:  " << around(expected)
           << "\n  this run: " << around(actual);
}

}  // namespace karvel::test
