// The one "address:port" parser: every form the listeners, karvel.toml and the door's --connect
// accept, and the words for each form they refuse.
#include "codec/host_port.h"

#include <gtest/gtest.h>

namespace karvel::host {
namespace {

// Runs tables of address texts and port digits through the parser and compares the values read and
// the exact refusal words. A parse yields an optional address and a problem text, and the checks
// hold them apart: a refused text has no address, an accepted one has an empty problem. In two of
// the tables a port of -1 marks a row to be refused, and the loops branch on it. The table between
// them sends hostPortText's output back through parseHostPort.
TEST(HostPort, ReadsEveryFormAndNamesWhatIsWrong) {
    const struct {
        const char* text;
        // Part of the input, since the same text can go either way: "localhost:0" reads as port 0
        // under Allowed and is refused under Refused.
        PortZero zero;
        const char* host;     // the host read, when accepted
        // An int, so that -1 stays distinct from 0 to 65535, which are all real results here.
        int port;             // -1: refused
        const char* problem;  // the words when refused
    } cases[] = {
        {"127.0.0.1:2323", PortZero::Refused, "127.0.0.1", 2323, ""},
        {"0.0.0.0:23", PortZero::Refused, "0.0.0.0", 23, ""},
        {"bbs.example.org:513", PortZero::Refused, "bbs.example.org", 513, ""},
        {"[::1]:2323", PortZero::Refused, "::1", 2323, ""},
        {"[::]:513", PortZero::Refused, "::", 513, ""},
        {"[127.0.0.1]:23", PortZero::Refused, "127.0.0.1", 23, ""},
        {"h:00080", PortZero::Refused, "h", 80, ""},
        {"h:65535", PortZero::Refused, "h", 65535, ""},
        {"localhost:0", PortZero::Allowed, "localhost", 0, ""},
        {"localhost:0", PortZero::Refused, "", -1, "port 0 is not a port to call"},
        {"[::1]:0", PortZero::Allowed, "::1", 0, ""},
        {"127.0.0.1", PortZero::Allowed, "", -1, "expected HOST:PORT"},
        {"2222", PortZero::Allowed, "", -1, "expected HOST:PORT"},
        {"", PortZero::Allowed, "", -1, "expected HOST:PORT"},
        {":2323", PortZero::Allowed, "", -1, "expected HOST:PORT"},
        {"::1:2323", PortZero::Allowed, "", -1, "write an IPv6 address as [ADDRESS]:PORT"},
        {"[::1]2323", PortZero::Allowed, "", -1, "expected [IPv6]:PORT"},
        {"[::1]", PortZero::Allowed, "", -1, "expected [IPv6]:PORT"},
        {"[::1:2323", PortZero::Allowed, "", -1, "expected [IPv6]:PORT"},
        {"[]:23", PortZero::Allowed, "", -1, "expected [IPv6]:PORT"},
        {"127.0.0.1:65536", PortZero::Allowed, "", -1, "port above 65535"},
        {"127.0.0.1:99999999999", PortZero::Allowed, "", -1, "port above 65535"},
        {"h:99999999999999999999999999999999999999", PortZero::Allowed, "", -1, "port above 65535"},
        {"127.0.0.1:", PortZero::Allowed, "", -1, "bad port"},
        {"127.0.0.1:23x", PortZero::Allowed, "", -1, "bad port"},
        {"127.0.0.1:-1", PortZero::Allowed, "", -1, "bad port"},
        {"h:+23", PortZero::Allowed, "", -1, "bad port"},
        {"[::1]:80:90", PortZero::Allowed, "", -1, "bad port"},
    };
    for (const auto& c : cases) {
        const HostPortParse parse = parseHostPort(c.text, c.zero);
        if (c.port < 0) {
            EXPECT_FALSE(parse.address) << c.text;
            EXPECT_EQ(parse.problem, c.problem) << c.text;
            // The checks below dereference the address, which a refused row doesn't have.
            continue;
        }
        // ASSERT rather than EXPECT, because the next lines dereference the address. A failure
        // here ends the whole test, so later rows are not tried.
        ASSERT_TRUE(parse.address) << c.text << ": " << parse.problem;
        // Brackets belong to the written form, not to the host: "[::1]:2323" must give "::1".
        EXPECT_EQ(parse.address->host, c.host) << c.text;
        EXPECT_EQ(parse.address->port, c.port) << c.text;
        EXPECT_EQ(parse.problem, "") << c.text;
    }
}

// The writer has to put brackets back around a host with colons: "::1" and 23 become "[::1]:23",
// because "::1:23" would be refused on reading.
TEST(HostPort, WritesWhatItReads) {
    const struct {
        const char* host;
        std::uint16_t port;
        const char* text;
    } cases[] = {{"127.0.0.1", 2323, "127.0.0.1:2323"}, {"::1", 23, "[::1]:23"}, {"h", 0, "h:0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(hostPortText(c.host, c.port), c.text);
        // Allowed, because the "h" row has port 0 and would not read back otherwise.
        const auto back = parseHostPort(c.text, PortZero::Allowed).address;
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(back->host, c.host);
        EXPECT_EQ(back->port, c.port);
    }
}

// The large values would look valid if they wrapped: 65536 is 0 in 16 bits, and 4294967297 is 1 in
// 32 bits. Length alone can't decide it either, as "065535" has six digits and is accepted.
TEST(HostPort, PortDigitsAreReadWithoutOverflow) {
    const struct {
        const char* digits;
        int port;  // -1: refused
    } cases[] = {
        {"0", 0},
        {"1", 1},
        {"65535", 65535},
        {"065535", 65535},
        {"65536", -1},
        {"4294967297", -1},
        {"99999999999999999999", -1},
        {"", -1},
        {"12a", -1},
        {"-1", -1},
        {" 1", -1},
    };
    for (const auto& c : cases) {
        const auto port = portFromDigits(c.digits);
        if (c.port < 0) {
            EXPECT_FALSE(port) << c.digits;
        } else {
            // Comparing whole optionals makes an unexpected refusal a plain mismatch, with no
            // dereference of an empty value. The cast loses nothing, since accepted rows stay
            // within 0 to 65535.
            EXPECT_EQ(port, std::optional<std::uint16_t>(static_cast<std::uint16_t>(c.port))) << c.digits;
        }
    }
}

}  // namespace
}  // namespace karvel::host
