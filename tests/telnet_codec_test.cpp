// The telnet codec: what the server offers, what it learns from the answers, and that the caller's
// keys arrive clean whatever the client mixes into them.
#include "codec/telnet_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace karvel::host {
namespace {

using namespace std::string_literals;

constexpr char IAC = '\xFF', WILL = '\xFB', WONT = '\xFC', DO = '\xFD', DONT = '\xFE', SB = '\xFA',
               SE = '\xF0';
constexpr char ECHO_ = 1, SGA = 3, BINARY = 0, TTYPE = 24, NAWS = 31;

std::string iac(char verb, char option) {
    return {IAC, verb, option};
}

struct Codec : ::testing::Test {
    TelnetCodec codec;
    std::string keys;
    void in(const std::string& wire) { codec.receive(wire, keys); }
};

TEST_F(Codec, OffersTheServerOptionsInOneBurst) {
    codec.start();
    EXPECT_EQ(codec.takeOutput(), iac(WILL, ECHO_) + iac(WILL, SGA) + iac(WILL, BINARY) + iac(DO, BINARY) +
                                      iac(DO, TTYPE) + iac(DO, NAWS));
    EXPECT_FALSE(codec.hasOutput());
}

TEST_F(Codec, LearnsTerminalTypeAndWindowSizeFromTheAnswers) {
    codec.start();
    codec.takeOutput();
    in(iac(DO, ECHO_) + iac(DO, SGA) + iac(WILL, TTYPE) + iac(WILL, NAWS));
    EXPECT_TRUE(codec.echoing());
    EXPECT_TRUE(codec.terminalTypePending());
    // Agreeing to TERMINAL-TYPE is answered with the request for it.
    EXPECT_EQ(codec.takeOutput(), (std::string{IAC, SB, TTYPE, 1, IAC, SE}));
    in(std::string{IAC, SB, TTYPE, 0} + "XTERM-256color" + std::string{IAC, SE});
    EXPECT_EQ(codec.terminalType(), "xterm-256color");
    EXPECT_FALSE(codec.terminalTypePending());
    // 255 columns: the 0xFF inside the subnegotiation is doubled on the wire.
    in(std::string{IAC, SB, NAWS, 0, IAC, IAC, 0, 24, IAC, SE});
    EXPECT_EQ(codec.columns(), 255);
    EXPECT_EQ(codec.rows(), 24);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(codec.telnetSeen());
}

TEST_F(Codec, AClientThatRefusesEverythingIsNotWaitedFor) {
    codec.start();
    codec.takeOutput();
    in(iac(DONT, ECHO_) + iac(WONT, TTYPE) + iac(DONT, BINARY) + iac(WONT, BINARY) + iac(WONT, NAWS));
    EXPECT_FALSE(codec.echoing());
    EXPECT_FALSE(codec.terminalTypePending());
    EXPECT_FALSE(codec.binaryOut());
    EXPECT_FALSE(codec.hasOutput());  // no request for a terminal type it will not give
    codec.send("a\rb");
    EXPECT_EQ(codec.takeOutput(), "a\r"s + '\0' + "b");
}

TEST_F(Codec, UnofferedOptionsAreDeclined) {
    in(iac(WILL, 86) + iac(DO, 39));  // compression, environment
    EXPECT_EQ(codec.takeOutput(), iac(DONT, 86) + iac(WONT, 39));
}

struct KeyCase {
    const char* what;
    std::vector<std::string> chunks;  // as they come off the socket
    std::string keys;
};

TEST_F(Codec, KeysArriveWithoutTelnetAndWithOneCrPerEnter) {
    const KeyCase cases[] = {
        {"CR LF", {"ab\r\n"}, "ab\r"},
        {"CR NUL", {"1\r"s + '\0' + "2"}, "1\r2"},
        {"lone LF", {"y\n"}, "y\r"},
        {"CR LF split across reads", {"5\r", "\n6"}, "5\r6"},
        {"two Enters", {"\r"s + '\0' + "\r\n"}, "\r\r"},
        {"escaped 0xFF",
         {"a"s + IAC + IAC + "b"},
         "a\xFF"
         "b"},
        {"NOP, AYT and BREAK between keys", {"x"s + IAC + '\xF1' + IAC + '\xF6' + "y" + IAC + '\xF3'}, "xy"},
        {"negotiation inside a word", {"ke"s + iac(WILL, NAWS) + "ys"}, "keys"},
        {"IAC split across reads", {"q"s + IAC, std::string{WILL} + ECHO_ + "r"}, "qr"},
        {"subnegotiation split across reads",
         {"s"s + IAC + SB + TTYPE + '\0' + "VT", "100"s + IAC + SE + "t"},
         "st"},
        {"cursor key sequence stays whole", {"\x1b[A"}, "\x1b[A"},
    };
    for (const auto& c : cases) {
        TelnetCodec fresh;
        std::string got;
        for (const auto& chunk : c.chunks) fresh.receive(chunk, got);
        EXPECT_EQ(got, c.keys) << c.what;
    }
}

TEST_F(Codec, OutputEscapesIacAndKeepsCrFromStandingAlone) {
    codec.send(
        "\xFF"
        "ab\r\ncd\rx\r");
    codec.send("\n");
    EXPECT_EQ(codec.takeOutput(),
              "\xFF\xFF"
              "ab\r\ncd\r"s +
                  '\0' + "x\r\n");
}

TEST_F(Codec, BinaryClientGetsCrAsIs) {
    codec.start();
    codec.takeOutput();
    in(iac(DO, BINARY));
    ASSERT_TRUE(codec.binaryOut());
    codec.send("a\rb\xFF");
    EXPECT_EQ(codec.takeOutput(), "a\rb\xFF\xFF");
}

TEST_F(Codec, RawClientGetsBytesUnchanged) {
    in("hello\r\n");
    codec.setRaw();
    ASSERT_TRUE(codec.raw());
    codec.send("\xFF\rz");
    EXPECT_EQ(codec.takeOutput(), "\xFF\rz");
    EXPECT_EQ(keys, "hello\r");
    // A client that speaks telnet after all is served as telnet again.
    in(iac(DO, ECHO_));
    EXPECT_FALSE(codec.raw());
}

TEST_F(Codec, SetRawIsRefusedOnceTheClientSpokeTelnet) {
    in(iac(DO, SGA));
    codec.setRaw();
    EXPECT_FALSE(codec.raw());
}

// Garbage and broken sequences: the codec survives, and once the client is back to sense the keys
// it types arrive again, with no telnet byte among them.
TEST_F(Codec, SurvivesFloodsOfGarbageAndBrokenSequences) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int chunk = 0; chunk < 2000; ++chunk) {
        std::string junk(1 + chunk % 97, '\0');
        for (auto& c : junk) c = static_cast<char>(byte(random));
        // Half the chunks lean on the protocol's special bytes.
        if (chunk % 2 == 0)
            for (std::size_t i = 0; i < junk.size(); i += 3)
                junk[i] = static_cast<char>(0xF0 + byte(random) % 16);
        in(junk);
    }
    // An overlong subnegotiation, never closed, then closed.
    in(std::string{IAC, SB, TTYPE} + std::string(70000, 'x'));
    in(std::string{IAC, SE});
    keys.clear();
    in("\r\n"
       "after\r\n");
    EXPECT_NE(keys.find("after\r"), std::string::npos) << "keys: " << keys;
    EXPECT_EQ(keys.find('\xFF'), std::string::npos);
}

}  // namespace
}  // namespace karvel::host

namespace karvel::host {
namespace {

// A door's codec on a line its BBS negotiated: it decodes, escapes 0xFF, and says nothing itself.
TEST(PassiveCodec, AnswersNothingYetDecodesAndEscapes) {
    TelnetCodec codec(TelnetRole::Passive);
    std::string keys;
    const std::string requests = {'\xFF', '\xFD', 1,      '\xFF', '\xFB', 24,   '\xFF', '\xFB', 31,
                                  '\xFF', '\xFC', 3,      '\xFF', '\xFA', 31,   0,      80,     0,
                                  24,     '\xFF', '\xF0', 'h',    'i',    '\r', '\0',   '\xFF', '\xFF'};
    codec.receive(requests, keys);
    EXPECT_EQ(keys, "hi\r\xFF");
    EXPECT_FALSE(codec.hasOutput());
    // 8-bit output as the BBS set it up: a bare CR gets no NUL, and 0xFF is doubled.
    codec.send("\xDA\r\xFF");
    EXPECT_EQ(codec.takeOutput(), "\xDA\r\xFF\xFF");
    // A client that leaves binary mode is followed, still without a word back.
    codec.receive(std::string{'\xFF', '\xFE', 0}, keys);
    EXPECT_FALSE(codec.hasOutput());
    codec.send("a\rb");
    EXPECT_EQ(codec.takeOutput(), std::string("a\r\0b", 4));
}

}  // namespace
}  // namespace karvel::host
