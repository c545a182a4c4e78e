// The trusted BBS table and the further ways in of karvel.toml: networks and what they hold, the
// tag rule, and the settings read, or refused with file and line.
#include <gtest/gtest.h>

#include "data/config.h"
#include "data/trusted_bbs.h"

namespace karvel::host {
namespace {

// Text goes through parseNetwork to an optional network, whose contains takes the caller's address
// as text as well. findTrustedBbs searches a table of such networks with their tags and returns a
// pointer, null when no entry holds the address. parseConfig builds the same table from the
// settings text, or throws a ConfigError whose message carries the position. The tests take these
// steps from the bottom up, so a failure in the matching cases also explains later ones.
TEST(TrustedBbs, NetworksHoldTheirAddressesOnly) {
    struct Case {
        const char* network;
        const char* address;
        bool held;
    };
    const Case cases[] = {
        {"192.0.2.10", "192.0.2.10", true},
        {"192.0.2.10", "192.0.2.11", false},
        {"192.0.2.0/24", "192.0.2.200", true},
        {"192.0.2.0/24", "192.0.3.1", false},
        {"10.0.0.0/8", "10.255.255.255", true},
        {"10.0.0.0/8", "11.0.0.0", false},
        {"192.0.2.128/25", "192.0.2.127", false},
        {"192.0.2.128/25", "192.0.2.128", true},
        {"0.0.0.0/0", "203.0.113.9", true},
        // An IPv4 caller on an IPv6 listener shows as ::ffff:a.b.c.d.
        {"192.0.2.10", "::ffff:192.0.2.10", true},
        {"2001:db8::/32", "2001:db8:1234::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"192.0.2.10", "not an address", false},
    };
    for (const auto& c : cases) {
        const auto network = parseNetwork(c.network);
        // An empty optional must not be dereferenced below, so a failure here ends the whole test,
        // not just this case.
        ASSERT_TRUE(network.has_value()) << c.network;
        EXPECT_EQ(network->contains(c.address), c.held) << c.network << " / " << c.address;
    }
}

// A prefix may be as long as the address and no longer: 33 is one past IPv4's 32 bits, 129 one
// past IPv6's 128. A host name is refused rather than looked up.
TEST(TrustedBbs, BadNetworksAreNotTaken) {
    for (const char* text : {"", "192.0.2", "192.0.2.1/33", "192.0.2.1/", "192.0.2.1/x", "2001:db8::/129",
                             "host.example", "192.0.2.1/-1", "192.0.2.1/24/1"})
        EXPECT_FALSE(parseNetwork(text).has_value()) << text;
}

TEST(TrustedBbs, TheFirstEntryHoldingTheAddressGivesTheTag) {
    const std::vector<TrustedBbs> table{{*parseNetwork("192.0.2.10"), "ONE"},
                                        {*parseNetwork("192.0.2.0/24"), "NET"}};
    ASSERT_NE(findTrustedBbs(table, "192.0.2.10"), nullptr);
    EXPECT_EQ(findTrustedBbs(table, "192.0.2.10")->tag, "ONE");
    // This one misses the single address and falls through to the /24.
    EXPECT_EQ(findTrustedBbs(table, "192.0.2.11")->tag, "NET");
    EXPECT_EQ(findTrustedBbs(table, "198.51.100.1"), nullptr);
}

TEST(TrustedBbs, Tags) {
    // Eight characters is the longest tag taken; the nine of ABCDEFGHI are refused below.
    for (const char* good : {"A", "DOORS", "bbs-2", "x_y", "ABCDEFGH"})
        EXPECT_FALSE(tagProblem(good)) << good;
    for (const char* bad : {"", "ABCDEFGHI", "TWO WORDS", "[TAG]", "é"}) EXPECT_TRUE(tagProblem(bad)) << bad;
}

TEST(WaysInConfig, SshRloginAndTrustedBbsesAreRead) {
    const Config config = parseConfig(R"([serve]
ssh_listen = "0.0.0.0:2222"
rlogin_listen = "[::]:513"

[[trusted_bbs]]
address = "192.0.2.10"
tag = "DOORS"

[[trusted_bbs]]
network = "2001:db8::/32"
tag = "SIX"
)",
                                      "karvel.toml");
    EXPECT_EQ(config.sshListen, "0.0.0.0:2222");
    EXPECT_EQ(config.rloginListen, "[::]:513");
    // The size is asserted before the entries are indexed. They keep the order of the file, which
    // the first-match rule depends on.
    ASSERT_EQ(config.trustedBbses.size(), 2u);
    EXPECT_EQ(config.trustedBbses[0].tag, "DOORS");
    EXPECT_TRUE(config.trustedBbses[0].network.contains("192.0.2.10"));
    EXPECT_EQ(config.trustedBbses[1].tag, "SIX");
    EXPECT_TRUE(config.trustedBbses[1].network.contains("2001:db8::7"));
}

// The default text goes through the same parser, so it must stay valid while leaving the three
// ways in unset.
TEST(WaysInConfig, OffUnlessNamedAndTheDefaultFileSaysHow) {
    const Config config = parseConfig(defaultConfigText(), "karvel.toml");
    EXPECT_EQ(config.sshListen, "");
    EXPECT_EQ(config.rloginListen, "");
    EXPECT_TRUE(config.trustedBbses.empty());
    EXPECT_NE(defaultConfigText().find("ssh_listen"), std::string::npos);
    EXPECT_NE(defaultConfigText().find("[[trusted_bbs]]"), std::string::npos);
}

TEST(WaysInConfig, BadEntriesAreRefusedWithFileAndLine) {
    struct Case {
        const char* text;
        // A part of the message, not all of it; where no k.toml:N stands in it, the line number is
        // left unchecked.
        const char* error;
    };
    const Case cases[] = {
        {"[serve]\nssh_listen = \"2222\"\n", "k.toml:2: ssh_listen must be \"address:port\""},
        {"[serve]\nrlogin_listen = \"0.0.0.0:99999\"\n", "k.toml:2: rlogin_listen must be \"address:port\""},
        {"[serve]\nssh_listen = 2222\n", "k.toml:2: ssh_listen must be a text in quotes"},
        {"[[trusted_bbs]]\naddress = \"192.0.2.300\"\ntag = \"X\"\n",
         "k.toml:2: address must be an IPv4 or IPv6 address"},
        {"[[trusted_bbs]]\nnetwork = \"192.0.2.0/40\"\ntag = \"X\"\n",
         "k.toml:2: network must be an IPv4 or IPv6 address, with /prefix for a network"},
        {"[[trusted_bbs]]\naddress = \"192.0.2.1\"\ntag = \"FAR TOO LONG\"\n",
         "k.toml:3: a tag must have 1 to 8"},
        {"[[trusted_bbs]]\naddress = \"192.0.2.1\"\n", "needs an address (or network) and a tag"},
        {"[[trusted_bbs]]\ntag = \"X\"\n", "needs an address (or network) and a tag"},
        {"[[trusted_bbs]]\naddress = \"192.0.2.1\"\nnetwork = \"192.0.2.0/24\"\ntag = \"X\"\n",
         "k.toml:3: a [[trusted_bbs]] entry takes one address or network"},
        {"[[trusted_bbs]]\naddress = \"192.0.2.1\"\ntag = \"X\"\npassword = \"x\"\n",
         "k.toml:4: unknown setting 'password' in [[trusted_bbs]]"},
        {"[trusted_bbs]\naddress = \"192.0.2.1\"\n", "trusted_bbs must be written as [[trusted_bbs]] tables"},
    };
    for (const auto& c : cases) {
        try {
            parseConfig(c.text, "k.toml");
            // Reached only when parseConfig threw nothing. It records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << "taken: " << c.text;
        } catch (const ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.text << "\n" << e.what();
        }
    }
}

}  // namespace
}  // namespace karvel::host
