// The game's bright-initial notation as a compile-time literal: in "{Y}ou {l}ost"_bright an opening
// brace turns bright on (ESC [1m) and a closing brace resets to light grey (ESC [0m); every other
// byte, escapes and printf conversions included, passes through unchanged. The braces need not
// pair: "{5 {M}ins" is bright from the 5 through the M, as the texts on the caller's screen have it.
// The expansion happens at compile time, so the bytes sent are fixed in the program.
#pragma once

#include <array>
#include <cstddef>

namespace karvel {

namespace detail {

template <std::size_t N>
struct MarkedText {
    char chars[N];
    consteval MarkedText(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
    }
};

inline constexpr char brightOn[] = "\x1b[1m";
inline constexpr char brightOff[] = "\x1b[0m";

// Length of the expansion, its terminator included.
template <MarkedText S>
consteval std::size_t brightLength() {
    std::size_t length = 1;
    for (std::size_t i = 0; i + 1 < sizeof S.chars; ++i)
        length += S.chars[i] == '{' ? sizeof brightOn - 1 : S.chars[i] == '}' ? sizeof brightOff - 1 : 1;
    return length;
}

template <MarkedText S>
consteval std::array<char, brightLength<S>()> expandBright() {
    std::array<char, brightLength<S>()> out{};
    std::size_t at = 0;
    auto append = [&](const char* text) {
        while (*text != '\0') out[at++] = *text++;
    };
    for (std::size_t i = 0; i + 1 < sizeof S.chars; ++i) {
        if (S.chars[i] == '{')
            append(brightOn);
        else if (S.chars[i] == '}')
            append(brightOff);
        else
            out[at++] = S.chars[i];
    }
    out[at] = '\0';
    return out;
}

template <MarkedText S>
inline constexpr auto brightLiteral = expandBright<S>();

}  // namespace detail

// "{Y}ou"_bright is the NUL-terminated text "\x1b[1mY\x1b[0mou", expanded at compile time.
template <detail::MarkedText S>
constexpr const char* operator""_bright() {
    return detail::brightLiteral<S>.data();
}

}  // namespace karvel
