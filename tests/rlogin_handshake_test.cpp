// The rlogin handshake codec: the forms BBSes send, split deliveries, what follows it, and the
// malformed ones refused before any account is looked at.
#include "codec/rlogin_handshake.h"

#include <gtest/gtest.h>

#include <string>

namespace karvel::host {
namespace {

using namespace std::string_literals;

// One accepted handshake: the bytes as sent and the fields that must come out of them. The last
// field, rest, holds whatever followed the handshake and is empty when nothing did.
struct Good {
    const char* name;
    // A std::string and not a C string, since the handshake is full of NULs and a plain pointer
    // would lose everything from the first one on.
    std::string wire;
    RloginHello hello;
};

class RloginAccepted : public ::testing::TestWithParam<Good> {};

// Each form is fed twice to a fresh codec, once in a single piece and once a byte at a time, and
// both must give the same fields. A field may therefore not depend on where a delivery was cut.
TEST_P(RloginAccepted, WholeAndByteByByte) {
    const Good& g = GetParam();
    for (bool split : {false, true}) {
        RloginHandshake h;
        if (split)
            for (char c : g.wire) h.feed(std::string(1, c));
        else
            h.feed(g.wire);
        // An assert, so that the fields of an unfinished handshake are not compared; the codec's
        // own reason is printed instead.
        ASSERT_TRUE(h.done()) << h.problem();
        EXPECT_FALSE(h.failed());
        EXPECT_EQ(h.hello().clientUser, g.hello.clientUser);
        EXPECT_EQ(h.hello().serverUser, g.hello.serverUser);
        EXPECT_EQ(h.hello().terminal, g.hello.terminal);
        EXPECT_EQ(h.hello().rest, g.hello.rest);
    }
}

// The s suffix keeps the NULs inside the literals. Take care with a field that starts with a digit
// from 0 to 7: "\01" is one octal byte, not a NUL and a 1.
INSTANTIATE_TEST_SUITE_P(
    Forms, RloginAccepted,
    ::testing::Values(
        Good{"TagInServerUser", "\0\0[DP]Tess\0ansi-bbs/38400\0"s, {"", "[DP]Tess", "ansi-bbs/38400", ""}},
        Good{"NameTwice", "\0Tess\0[GM]Tess\0xtrn=karvel\0"s, {"Tess", "[GM]Tess", "xtrn=karvel", ""}},
        Good{"PasswordAsClientUser", "\0s3cret\0Tess\0xterm\0"s, {"s3cret", "Tess", "xterm", ""}},
        Good{"NoSpeed", "\0luser\0[TAL]ruser\0ansi\0"s, {"luser", "[TAL]ruser", "ansi", ""}},
        Good{"KeysRightAfter", "\0\0Tess\0ansi/9600\0\r2"s, {"", "Tess", "ansi/9600", "\r2"}}),
    [](const ::testing::TestParamInfo<Good>& c) { return c.param.name; });

TEST(RloginHandshake, BytesAfterTheHandshakeAreKeptAsTheCallersKeys) {
    RloginHandshake h;
    h.feed("\0\0Tess\0ansi\0"s);
    h.feed("\x1b[A");
    ASSERT_TRUE(h.done());
    EXPECT_EQ(h.hello().rest, "\x1b[A");
    // With the s suffix this is a string of one NUL byte; without it the expected answer would be
    // empty.
    EXPECT_EQ(RloginHandshake::answer(), "\0"s);
}

struct Bad {
    const char* name;
    std::string wire;
    // The whole text of the reason, compared for equality, so rewording it in the codec means
    // rewording it here.
    const char* problem;
};

class RloginRefused : public ::testing::TestWithParam<Bad> {};

TEST_P(RloginRefused, WithOneReason) {
    RloginHandshake h;
    h.feed(GetParam().wire);
    EXPECT_TRUE(h.failed());
    EXPECT_FALSE(h.done());
    EXPECT_EQ(h.problem(), GetParam().problem);
    h.feed("\0\0Tess\0ansi\0"s);  // nothing after a refusal makes it good
    EXPECT_FALSE(h.done());
}

// The lengths sit just past the limits: 65 characters where 64 are allowed, and 1 + 1100 bytes
// where the end must come within 1024.
INSTANTIATE_TEST_SUITE_P(
    Malformed, RloginRefused,
    ::testing::Values(Bad{"NoNulsInAKiB", std::string(1024, 'A'),
                          "the connection does not start with the rlogin handshake's NUL"},
                      Bad{"NoLeadingNul", "Tess\0Tess\0ansi\0"s,
                          "the connection does not start with the rlogin handshake's NUL"},
                      Bad{"FieldsNeverEnd", "\0"s + std::string(1100, 'x'),
                          "no rlogin handshake within the first 1024 bytes"},
                      Bad{"LongName", "\0\0"s + std::string(65, 'n') + "\0ansi\0"s,
                          "an rlogin user name is longer than 64 bytes"},
                      Bad{"LongTerminal", "\0\0Tess\0"s + std::string(65, 't') + "\0"s,
                          "the rlogin terminal field is longer than 64 bytes"},
                      Bad{"NoUser", "\0x\0\0ansi\0"s, "the rlogin handshake names no user"},
                      Bad{"ControlInName", "\0\0Te\x1bss\0ansi\0"s,
                          "the rlogin handshake holds control bytes in the user name or terminal"},
                      Bad{"ControlInTerminal", "\0\0Tess\0an\rsi\0"s,
                          "the rlogin handshake holds control bytes in the user name or terminal"}),
    [](const ::testing::TestParamInfo<Bad>& c) { return c.param.name; });

// Empty brackets are taken off and leave no tag, while a bracket that is never closed stays part
// of the name.
TEST(RloginFields, TheTagAndTheName) {
    const struct {
        const char* field;
        const char* tag;
        const char* name;
    } cases[] = {
        {"[DP]Tess", "DP", "Tess"}, {"Tess", "", "Tess"}, {"[]Tess", "", "Tess"}, {"[DPTess", "", "[DPTess"}};
    for (const auto& c : cases) {
        const RloginName n = splitRloginName(c.field);
        EXPECT_EQ(n.tag, c.tag) << c.field;
        EXPECT_EQ(n.name, c.name) << c.field;
    }
}

TEST(RloginFields, TheTerminalTypeSpeedOrDoorCode) {
    EXPECT_EQ(splitRloginTerminal("ansi-bbs/38400").type, "ansi-bbs");
    EXPECT_EQ(splitRloginTerminal("ansi-bbs/38400").speed, 38400);
    EXPECT_EQ(splitRloginTerminal("xterm").type, "xterm");
    EXPECT_EQ(splitRloginTerminal("xterm").speed, 0);
    // A speed that is not a number reads as 0, the same as no speed at all.
    EXPECT_EQ(splitRloginTerminal("ansi/fast").speed, 0);
    EXPECT_EQ(splitRloginTerminal("xtrn=karvel").doorCode, "karvel");
    // With xtrn= the text after the sign is the door code, and the terminal type stays empty.
    EXPECT_EQ(splitRloginTerminal("xtrn=karvel").type, "");
}

}  // namespace
}  // namespace karvel::host
