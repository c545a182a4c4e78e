// Callers' names across the operator's tools: accounts, who and report take a caller in the form
// they show it ("[DOORS]Ada"), one name is one account, an origin is labelled by what it is, and a
// name's bytes (CP437, as a BBS's drop file writes them) reach the operator's terminal only as the
// glyphs they stand for, never as control bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "data/account_store.h"
#include "data/data_folder.h"
#include "data/node_claim.h"
#include "support/shell.h"
#include "support/temp_folder.h"

namespace karvel::test {
namespace {

namespace fs = std::filesystem;

// True when `text` is UTF-8 holding no control character but the line end: what a terminal can
// be given without running anything.
bool plainUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
        if (length == 0 || i + length > text.size()) return false;
        char32_t point = length == 1 ? lead : lead & (length == 2 ? 0x1F : 0x0F);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        if ((point < 0x20 && point != '\n') || (point >= 0x7F && point < 0xA0)) return false;
        i += length;
    }
    return true;
}

// A door caller's alias with CP437 letters (M 0x81 ller) and one with 0x9B, an 8-bit CSI to a
// terminal that reads Latin-1 controls, followed by "[2J".
const std::string mueller = "M\x81ller";
const std::string csi = "Evil\x9B[2J";

class CallerNames : public ::testing::Test {
  protected:
    void SetUp() override {
        data = temp.path() / "data";
        auto folder = host::openDataFolder(data, true);
        std::ofstream(data / "karvel.toml", std::ios::app)
            << "\n[[trusted_bbs]]\naddress = \"192.0.2.10\"\ntag = \"LINK\"\n";
        auto& store = *folder.store;
        store.create("Linus", 10, 0, host::today());
        store.create("Linus", 10, 0, host::today(), "LOCAL");
        store.create("Ada", 10, 0, host::today(), "LINK");
        store.create(mueller, 10, 0, host::today(), "DOORS");
        store.create(csi, 10, 0, host::today(), "DOORS");
        // Hands: one of our own Linus, two of the door's Linus, one of Müller.
        const auto stake = [&](const std::string& name, const std::string& origin, int minutes) {
            store.saveChanges(name, origin,
                              {.time = minutes,
                               .kb = 0,
                               .flags = 0,
                               .day = host::today(),
                               .open = host::CounterChange::Opening{
                                   .kind = WagerKind::Time, .stake = minutes, .node = 1, .wayIn = "door"}});
        };
        stake("Linus", "", 3);
        stake("Linus", "LOCAL", 5);
        stake("Linus", "LOCAL", 7);
        stake(mueller, "DOORS", 11);
    }
    ShellResult karvel(const std::string& arguments) {
        return shell(std::string(KARVEL_BINARY) + " " + arguments + " --data " + quoted(data.string()));
    }
    int level(const std::string& name, const std::string& origin) {
        host::AccountStore store(data / "karvel.db");
        return store.find(name, origin)->account.securityLevel;
    }
    TempFolder temp{"caller-names-test"};
    fs::path data;
};

TEST_F(CallerNames, AccountsTakeTheShownFormAndLabelEachOriginByItsKind) {
    const struct {
        std::string name;
        std::string caller, from;  // the lines `accounts show` gives
    } cases[] = {
        {"Linus", "Caller:        Linus\n", ""},
        {"[LOCAL]Linus", "Caller:        [LOCAL]Linus\n", "From:          LOCAL (a door caller)\n"},
        {"[LINK]ada", "Caller:        [LINK]Ada\n",
         "From:          LINK (a linked BBS's caller, by rlogin)\n"},
        {"[DOORS]M\u00FCller", "Caller:        [DOORS]M\u00FCller\n",
         "From:          DOORS (a door caller)\n"},
    };
    for (const auto& c : cases) {
        const ShellResult show = karvel("accounts show " + quoted(c.name));
        EXPECT_EQ(show.status, 0) << c.name << "\n" << show.output;
        EXPECT_NE(show.output.find(c.caller), std::string::npos) << c.name << "\n" << show.output;
        if (c.from.empty())
            EXPECT_EQ(show.output.find("From:"), std::string::npos) << show.output;
        else
            EXPECT_NE(show.output.find(c.from), std::string::npos) << c.name << "\n" << show.output;
    }
    // --from still names the origin, and a shown form acts on that account alone.
    EXPECT_NE(karvel("accounts show Linus --from LOCAL").output.find("Caller:        [LOCAL]Linus\n"),
              std::string::npos);
    const ShellResult set = karvel("accounts set '[LOCAL]Linus' --level 20");
    EXPECT_EQ(set.status, 0) << set.output;
    EXPECT_EQ(set.output, "[LOCAL]Linus is now at level 20\n");
    EXPECT_EQ(level("Linus", "LOCAL"), 20);
    EXPECT_EQ(level("Linus", ""), 10);
    const ShellResult none = karvel("accounts show '[NOWHERE]Linus'");
    EXPECT_NE(none.status, 0);
    EXPECT_EQ(none.output, "karvel: there is no caller named \"[NOWHERE]Linus\"\n");
}

TEST_F(CallerNames, AccountsAndWhoShowANamesBytesAsTheirGlyphsAndNeverAControl) {
    const ShellResult list = karvel("accounts list");
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_TRUE(plainUtf8(list.output)) << list.output;
    EXPECT_NE(list.output.find("M\u00FCller "), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("Evil\u00A2[2J "), std::string::npos) << list.output;
    // The columns count characters: the level stands where it does for a name of plain letters.
    const auto column = [&](const std::string& start) {
        const auto line = list.output.find(start);
        const auto level = list.output.find(" 10 ", line);
        std::size_t characters = 0;
        for (auto i = line; i < level; ++i) characters += (list.output[i] & 0xC0) != 0x80;
        return characters;
    };
    EXPECT_EQ(column("M\u00FCller"), column("Ada"));

    const ShellResult show = karvel("accounts show " + quoted("[DOORS]Evil\u00A2[2J"));
    EXPECT_EQ(show.status, 0) << show.output;
    EXPECT_TRUE(plainUtf8(show.output)) << show.output;

    auto node = host::NodeClaim::claim(data, 2);
    ASSERT_TRUE(node);
    node->setStatus({2, "[DOORS]" + csi, "door", 1766390400, "menu"});
    const ShellResult who = karvel("who");
    EXPECT_EQ(who.status, 0) << who.output;
    EXPECT_TRUE(plainUtf8(who.output)) << who.output;
    EXPECT_NE(who.output.find("    2 [DOORS]Evil\u00A2[2J "), std::string::npos) << who.output;
    const ShellResult json = karvel("who --json");
    ASSERT_EQ(json.status, 0) << json.output;
    EXPECT_EQ(nlohmann::json::parse(json.output)[0]["caller"], "[DOORS]Evil\u00A2[2J");
}

TEST_F(CallerNames, ReportTakesOneCallerAsOneAccountInTheFormItShows) {
    const struct {
        std::string arguments;
        int hands;
        std::string caller;  // the one row of callers
    } cases[] = {
        {"--caller Linus", 1, "Linus"},
        {"--caller linus", 1, "Linus"},
        {"--caller '[LOCAL]Linus'", 2, "[LOCAL]Linus"},
        {"--caller '[local]linus'", 2, "[LOCAL]Linus"},
        {"--caller Linus --bbs LOCAL", 2, "[LOCAL]Linus"},
        {"--caller '[DOORS]M\u00FCller'", 1, "[DOORS]M\u00FCller"},
    };
    for (const auto& c : cases) {
        const ShellResult r = karvel("report --json " + c.arguments);
        ASSERT_EQ(r.status, 0) << c.arguments << "\n" << r.output;
        const auto json = nlohmann::json::parse(r.output);
        EXPECT_EQ(json["hands"], c.hands) << c.arguments;
        ASSERT_EQ(json["callers"].size(), 1u) << c.arguments << "\n" << r.output;
        EXPECT_EQ(json["callers"][0]["caller"], c.caller) << c.arguments;
    }
    // Every caller: the JSON and the text name Müller as the log and the other tools do.
    const ShellResult all = karvel("report --json");
    ASSERT_EQ(all.status, 0) << all.output;
    const auto allJson = nlohmann::json::parse(all.output);
    std::vector<std::string> callers;
    for (const auto& row : allJson["callers"]) callers.push_back(row["caller"]);
    std::sort(callers.begin(), callers.end());
    EXPECT_EQ(callers, (std::vector<std::string>{"Linus", "[DOORS]M\u00FCller", "[LOCAL]Linus"}));
    const ShellResult text = karvel("report");
    EXPECT_EQ(text.status, 0) << text.output;
    EXPECT_TRUE(plainUtf8(text.output)) << text.output;
    EXPECT_NE(text.output.find("  [DOORS]M\u00FCller  "), std::string::npos) << text.output;
}

}  // namespace
}  // namespace karvel::test
