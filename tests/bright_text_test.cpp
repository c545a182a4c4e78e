// The bright-initial literal: each brace becomes its SGR and nothing else changes, checked at
// compile time on texts the game sends and again at run time with what each expansion measures.
#include <gtest/gtest.h>

#include <string_view>

#include "host/bright_text.h"

namespace karvel {
namespace {

using namespace std::string_view_literals;

// Texts as the game spelled them by hand before the notation: the literal must give these bytes.
static_assert("{Y}ou {a}re {b}roke!"_bright == "\x1b[1mY\x1b[0mou \x1b[1ma\x1b[0mre \x1b[1mb\x1b[0mroke!"sv);
// Unpaired braces: bright runs on from the 5 through the M, and a last brace is never closed.
static_assert("{l}ast {5 {M}ins"_bright == "\x1b[1ml\x1b[0mast \x1b[1m5 \x1b[1mM\x1b[0mins"sv);
static_assert("{m}oney {:)"_bright == "\x1b[1mm\x1b[0money \x1b[1m:)"sv);
// Escapes and printf conversions pass through; a bright run may hold several characters.
static_assert("\x1b[24C{%s}%s {is %ld M}in"_bright ==
              "\x1b[24C\x1b[1m%s\x1b[0m%s \x1b[1mis %ld M\x1b[0min"sv);
static_assert("plain"_bright == "plain"sv);
static_assert(""_bright == ""sv);

struct Case {
    const char* expanded;
    std::string_view expected;
};

TEST(BrightText, ExpansionIsExactAndTerminated) {
    const Case cases[] = {
        {"{T}ime\x1b[7C{K}b"_bright, "\x1b[1mT\x1b[0mime\x1b[7C\x1b[1mK\x1b[0mb"},
        {"[y,{N}]? "_bright, "[y,\x1b[1mN\x1b[0m]? "},
        {"{BBS}."_bright, "\x1b[1mBBS\x1b[0m."},
        {"}{"_bright, "\x1b[0m\x1b[1m"},
        {"no marks at all"_bright, "no marks at all"},
    };
    for (const Case& c : cases) {
        // strlen stops at the terminator: a missing or misplaced one shows as a wrong length.
        EXPECT_EQ(std::string_view(c.expanded), c.expected);
    }
}

TEST(BrightText, SameTextGivesTheSameStorage) {
    // One array per distinct text, so a table of texts costs no copies at run time.
    EXPECT_EQ("{Y}ou"_bright, "{Y}ou"_bright);
    EXPECT_NE("{Y}ou"_bright, "{y}ou"_bright);
}

}  // namespace
}  // namespace karvel
