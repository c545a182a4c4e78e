// Golden recordings: a test's output compared byte for byte with a fixture file under
// tests/fixtures, or (re)written there when KARVEL_WRITE_GOLDEN=1 is set, so that a change to what
// callers receive shows as a failing test naming the first byte that differs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace karvel::test {

// The fixture folder of the source tree: tests/fixtures/<relative>.
std::filesystem::path fixturePath(const std::filesystem::path& relative);

// True when KARVEL_WRITE_GOLDEN=1: the tests write their fixtures instead of comparing.
bool writingGolden();

// Compares `actual` with the fixture's bytes; on a difference names the first differing offset
// (and the line, for text) with a little context of each side, escaped. When writing golden
// fixtures, writes `actual` there (making folders) and succeeds.
::testing::AssertionResult matchesGolden(const std::filesystem::path& relative, std::string_view actual);

// Bytes as a C string literal would spell them, for messages: printable ASCII as it is, the rest
// as \xNN, \r, \n, \e.
std::string escapedBytes(std::string_view bytes);

// FNV-1a, 64 bits.
std::uint64_t fnv1a64(std::string_view bytes);

}  // namespace karvel::test
