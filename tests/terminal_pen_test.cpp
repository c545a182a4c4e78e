// The terminal pen's SGR: the one routine that writes it, and the longest the encoder can send,
// which the queued-size bound counts on.
#include "codec/terminal_pen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

namespace karvel::test {
namespace {

using host::SgrParameters;

SgrParameters parametersOf(std::initializer_list<int> values) {
    SgrParameters p;
    for (int v : values) p.add(v);
    return p;
}

TEST(TerminalPen, SgrTextWritesEachParameterAndLeavesOutALoneReset) {
    struct Case {
        std::initializer_list<int> values;
        std::string bytes;
    };
    for (const Case& c : {Case{{}, ""}, Case{{0}, "\x1b[m"}, Case{{1}, "\x1b[1m"}, Case{{5, 7}, "\x1b[5;7m"},
                          Case{{0, 1, 5, 37, 47}, "\x1b[0;1;5;37;47m"}, Case{{0, 30}, "\x1b[0;30m"}}) {
        const host::SgrText text = host::sgrText(parametersOf(c.values));
        EXPECT_EQ(std::string(text.view()), c.bytes);
        EXPECT_EQ(text.size, c.bytes.size());
    }
}

// The bound adds longestSgr for a pen it cannot work out: no change from any pen the encoder
// follows may be longer, and some is that long.
TEST(TerminalPen, LongestSgrIsTheLongestPenChange) {
    std::size_t longest = 0;
    for (int from = -1; from < 0x400; ++from)
        for (int to = 0; to < 0x100; ++to)
            for (bool reverse : {true, false})
                longest = std::max(longest, host::penChange(from, to, reverse).bytes.size());
    EXPECT_EQ(longest, host::longestSgr);
}

}  // namespace
}  // namespace karvel::test
