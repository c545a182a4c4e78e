// Key translation: which sequences become key-hook codes, and that all else passes untouched.
#include "codec/key_translator.h"

#include <gtest/gtest.h>

namespace karvel::host {
namespace {

// Types each table row byte by byte into a fresh KeyTranslator and compares the events gathered in
// one vector with the expected ones. Input that must come out unchanged gets its expectation from
// bytesOf, one plain event per byte. The last test feeds the translator by hand to see what it
// holds between bytes.
std::vector<KeyEvent> translate(std::string_view bytes, bool expireAtEnd = true) {
    KeyTranslator translator;
    std::vector<KeyEvent> out;
    for (char c : bytes) translator.feed(static_cast<std::uint8_t>(c), out);
    // An unfinished sequence is still held here; without this call the LoneEscapeExpires row would
    // get no event instead of 0x1B.
    if (expireAtEnd) translator.expire(out);
    return out;
}

std::vector<KeyEvent> bytesOf(std::string_view bytes) {
    std::vector<KeyEvent> out;
    for (char c : bytes) out.push_back(byteEvent(static_cast<std::uint8_t>(c)));
    return out;
}

// A view made from a plain literal stops at the first zero byte, so a row with one inside needs an
// explicit length.
struct Case {
    const char* name;
    std::string_view typed;
    std::vector<KeyEvent> expected;
};

class KeyTranslatorCases : public ::testing::TestWithParam<Case> {};

TEST_P(KeyTranslatorCases, Translates) {
    EXPECT_EQ(translate(GetParam().typed), GetParam().expected);
}

// A \x escape swallows every hex digit after it: to type a digit or a letter from a to f right
// after \x1b, split the literal.
const Case cases[] = {
    {"Ss3Up", "\x1bOA", {hookEvent(0x4800)}},
    {"Ss3Down", "\x1bOB", {hookEvent(0x5000)}},
    {"Ss3Right", "\x1bOC", {hookEvent(0x4D00)}},
    {"Ss3Left", "\x1bOD", {hookEvent(0x4B00)}},
    {"TildeHome", "\x1b[1~", {hookEvent(0x4700)}},
    {"TildeEnd", "\x1b[4~", {hookEvent(0x4F00)}},
    {"TildeIns", "\x1b[2~", {hookEvent(0x5200)}},
    {"TildeDel", "\x1b[3~", {hookEvent(0x5300)}},
    {"CsiCursorKeysPassThrough", "\x1b[A\x1b[D", bytesOf("\x1b[A\x1b[D")},
    {"CsiHomePassesThrough", "\x1b[H", bytesOf("\x1b[H")},
    {"PlainBytes", "30\r", bytesOf("30\r")},
    {"HighBytesPassThrough", "\xE4\x80", bytesOf("\xE4\x80")},
    {"LoneEscapeExpires", "\x1b", bytesOf("\x1b")},
    {"EscapeThenLetter", "\x1bx", bytesOf("\x1bx")},
    {"SmallSs3LetterIsNotACursorKey", "\x1bOa", bytesOf("\x1bOa")},
    {"OtherTildeKeyPassesThrough", "\x1b[5~", bytesOf("\x1b[5~")},
    {"ModifiedCursorKeyPassesThrough", "\x1b[1;5A", bytesOf("\x1b[1;5A")},
    {"DoubleEscapeThenSs3", "\x1b\x1bOA", {byteEvent(0x1B), hookEvent(0x4800)}},
    {"BrokenBeginningThenSequence", "\x1b[\x1b[3~", {byteEvent(0x1B), byteEvent('['), hookEvent(0x5300)}},
    {"MixedInText", "a\x1bOBb", {byteEvent('a'), hookEvent(0x5000), byteEvent('b')}},
};

// The row's name becomes part of the test's name, so it must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(All, KeyTranslatorCases, ::testing::ValuesIn(cases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(KeyTranslator, HoldsABeginningUntilItIsCompleteOrGivenUp) {
    KeyTranslator translator;
    std::vector<KeyEvent> out;
    translator.feed(0x1B, out);
    translator.feed('[', out);
    translator.feed('2', out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(translator.holding());
    translator.expire(out);
    EXPECT_EQ(out, bytesOf("\x1b[2"));
    EXPECT_FALSE(translator.holding());
    // feed appends, so the three released bytes would otherwise precede the tilde.
    out.clear();
    translator.feed('~', out);  // a late tail is a plain byte, not a key
    EXPECT_EQ(out, bytesOf("~"));
}

}  // namespace
}  // namespace karvel::host
