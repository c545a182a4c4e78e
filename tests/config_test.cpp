// karvel.toml: the default file, settings read, and bad files refused with file, line and reason.
#include "data/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace karvel::host {
namespace {

// Feeds TOML texts to parseConfig and checks either the Config that comes back or the exact
// message of the ConfigError thrown. The second argument is the file name that messages start
// with, so these tests need no file on disk; the loadConfig test alone goes to the file system,
// for a path that does not exist. Defaults and accepted settings come first, then the level
// table's lookup, then the refusals as tables of text and message. Doubtful values in the game's
// command line are a third outcome: the text is accepted and the remarks are left in warnings.
TEST(Config, DefaultFileReadsAsTheDefaults) {
    const Config fromText = parseConfig(defaultConfigText(), "karvel.toml");
    const Config defaults;
    EXPECT_EQ(fromText.systemName, defaults.systemName);
    EXPECT_EQ(fromText.nodeCount, defaults.nodeCount);
    EXPECT_EQ(fromText.commandLine, defaults.commandLine);
    EXPECT_EQ(fromText.defaultLevel, defaults.defaultLevel);
    // Literal values from here on: comparing the two sets of defaults with each other would still
    // pass if both changed together.
    EXPECT_EQ(fromText.inactivityMinutes, 5);
    EXPECT_EQ(fromText.listenHost, "127.0.0.1");
    EXPECT_EQ(fromText.listenPort, 2323);
    EXPECT_EQ(fromText.nodesPerAddress, 2);
    EXPECT_FALSE(fromText.exemptLoopback);
    EXPECT_EQ(fromText.loginSeconds, 180);
    // Left out of the default text: one check per core of the machine it runs on.
    EXPECT_EQ(fromText.passwordChecks, static_cast<int>(std::max(1U, std::thread::hardware_concurrency())));
    // hardware_concurrency may return 0 when the number of cores is unknown; the default must
    // still allow one check, the least the setting accepts.
    EXPECT_GE(defaults.passwordChecks, 1);
    // Stops the test on a mismatch, since the loop below indexes both tables by the same number.
    ASSERT_EQ(fromText.levels.size(), defaults.levels.size());
    for (std::size_t i = 0; i < defaults.levels.size(); ++i) {
        EXPECT_EQ(fromText.levels[i].level, defaults.levels[i].level);
        EXPECT_EQ(fromText.levels[i].dailyMinutes, defaults.levels[i].dailyMinutes);
        EXPECT_EQ(fromText.levels[i].dailyKb, defaults.levels[i].dailyKb);
    }
}

TEST(Config, ReadsEverySetting) {
    const Config c = parseConfig(R"(
[system]
name = "Night Owl"
nodes = 8
[game]
command_line = "  30 200   1 "
[callers]
default_level = 5
inactivity_minutes = 3
[serve]
listen = "0.0.0.0:2424"
nodes_per_address = 3
exempt_loopback = true
login_seconds = 45
password_checks = 3
[[levels]]
level = 5
daily_minutes = 45
daily_kb = 700
[[levels]]
level = 6
daily_minutes = 16383
daily_kb = 32767
)",
                                 "k.toml");
    EXPECT_EQ(c.systemName, "Night Owl");
    EXPECT_EQ(c.nodeCount, 8);
    // Split at blanks, with leading, trailing and repeated ones dropped, so the uneven spacing in
    // the text leaves exactly three values.
    EXPECT_EQ(c.commandLine, (std::vector<std::string>{"30", "200", "1"}));
    EXPECT_EQ(c.defaultLevel, 5);
    EXPECT_EQ(c.inactivityMinutes, 3);
    EXPECT_EQ(c.listenHost, "0.0.0.0");
    EXPECT_EQ(c.listenPort, 2424);
    EXPECT_EQ(c.nodesPerAddress, 3);
    EXPECT_TRUE(c.exemptLoopback);
    EXPECT_EQ(c.loginSeconds, 45);
    EXPECT_EQ(c.passwordChecks, 3);
    // The file's entries replace the default table instead of joining it. The default table has a
    // level 10, so the lookup of 10 further down would not give level 6 if the defaults were still
    // there.
    ASSERT_EQ(c.levels.size(), 2u);
    // limitsFor returns null when no entry applies, so each lookup is asserted before it is
    // dereferenced.
    ASSERT_NE(c.limitsFor(5), nullptr);
    EXPECT_EQ(c.limitsFor(5)->dailyMinutes, 45);
    EXPECT_EQ(c.limitsFor(5)->dailyKb, 700);
    ASSERT_NE(c.limitsFor(6), nullptr);
    // Twice 16383 is 32766, which still fits a signed 16-bit count.
    EXPECT_EQ(c.limitsFor(6)->dailyMinutes, 16383);  // the largest a level may have
    // A level between entries takes the highest entry below it; below every entry, none.
    ASSERT_NE(c.limitsFor(10), nullptr);
    EXPECT_EQ(c.limitsFor(10)->level, 6);
    EXPECT_EQ(c.limitsFor(4), nullptr);
}

// The BBS reading of a level: the highest entry at or below it, whatever order the table is in.
TEST(Config, ALevelTakesTheHighestEntryAtOrBelowIt) {
    Config c;
    // Each entry is level, daily minutes, daily Kb. They are out of order on purpose: for level 49
    // the first entry, 50, is too high, and of 10 and 20 the later and higher one must win, so
    // neither the first nor the last match will do.
    c.levels = {{50, 90, 900}, {10, 30, 100}, {20, 60, 500}};
    const struct {
        std::uint16_t level;
        // Zero can stand for none because no entry in this table has level 0.
        int entry;  // the entry's level, 0 for none
    } cases[] = {{0, 0},   {9, 0},   {10, 10}, {11, 10}, {19, 10},   {20, 20},
                 {30, 20}, {49, 20}, {50, 50}, {90, 50}, {65535, 50}};
    for (const auto& t : cases) {
        const LevelLimits* found = c.limitsFor(t.level);
        EXPECT_EQ(found == nullptr ? 0 : found->level, t.entry) << "level " << t.level;
    }
    // The smallest level in the table, not that of its first entry, which is 50.
    EXPECT_EQ(c.lowestLevel(), 10);
}

TEST(Config, MissingSettingsKeepTheirDefaults) {
    // Only one setting of one section is given: the rest of [system] and the whole level table
    // must come from the defaults.
    const Config c = parseConfig("[system]\nname = \"Tiny\"\n", "k.toml");
    EXPECT_EQ(c.systemName, "Tiny");
    EXPECT_EQ(c.nodeCount, Config{}.nodeCount);
    EXPECT_EQ(c.levels.size(), Config{}.levels.size());
}

// Every node count the game's signed 16-bit count can hold is taken; the rest are refused with
// the file and line of the setting.
struct NodesCase {
    const char* value;
    int accepted;  // 0: refused
    // Defined inside the struct and found through its argument; GoogleTest then shows the setting
    // as it would stand in the file.
    friend void PrintTo(const NodesCase& c, std::ostream* out) { *out << "nodes = " << c.value; }
};

class ConfigNodes : public ::testing::TestWithParam<NodesCase> {};

TEST_P(ConfigNodes, NodesAndNodesPerAddressTakeOneTo32767) {
    // An accepted value is tried in both settings at once. A refused one needs a text for each
    // setting, because the first error ends the parse and the second setting would never be
    // reached.
    const std::string text = std::string("[system]\nname = \"x\"\nnodes = ") + GetParam().value +
                             "\n[serve]\nnodes_per_address = " + GetParam().value + "\n";
    if (GetParam().accepted != 0) {
        const Config c = parseConfig(text, "karvel.toml");
        EXPECT_EQ(c.nodeCount, GetParam().accepted);
        EXPECT_EQ(c.nodesPerAddress, GetParam().accepted);
        return;
    }
    try {
        parseConfig(std::string("[system]\nname = \"x\"\nnodes = ") + GetParam().value + "\n", "karvel.toml");
        // FAIL returns from the test at once, so the nodes_per_address half below runs only after
        // nodes has been refused.
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        // The setting stands on the third line of its text; in the second text it stands on the
        // second, hence the different number there.
        EXPECT_STREQ(e.what(), "karvel.toml:3: nodes must be a whole number from 1 to 32767");
    }
    try {
        parseConfig(std::string("[serve]\nnodes_per_address = ") + GetParam().value + "\n", "karvel.toml");
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_STREQ(e.what(), "karvel.toml:2: nodes_per_address must be a whole number from 1 to 32767");
    }
}

// 32767 is the largest signed 16-bit number and 32768 the first refused above it. The last two
// have the wrong TOML type: a text, and 4.0, which is a float although its value is whole.
INSTANTIATE_TEST_SUITE_P(Values, ConfigNodes,
                         ::testing::Values(NodesCase{"0", 0}, NodesCase{"1", 1}, NodesCase{"250", 250},
                                           NodesCase{"251", 251}, NodesCase{"32767", 32767},
                                           NodesCase{"32768", 0}, NodesCase{"-1", 0},
                                           NodesCase{"\"four\"", 0}, NodesCase{"4.0", 0}));

// One text that must be refused. The text should hold a single fault, since only the one message
// that is thrown gets compared.
struct BadFile {
    const char* name;
    const char* text;
    const char* message;  // the whole message: file, line, reason
};

class ConfigRefuses : public ::testing::TestWithParam<BadFile> {};

TEST_P(ConfigRefuses, WithFileLineAndReason) {
    try {
        parseConfig(GetParam().text, "karvel.toml");
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        // The full text is compared, so rewording a message in the parser means changing it here
        // too.
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

const BadFile badFiles[] = {
    {"UnknownSetting", "[system]\nname = \"x\"\nnodez = 3\n",
     "karvel.toml:3: unknown setting 'nodez' in [system]"},
    {"UnknownSection", "\n[sytem]\nname = \"x\"\n", "karvel.toml:2: unknown section [sytem]"},
    {"NameNotText", "[system]\nname = 12\n", "karvel.toml:2: name must be a text in quotes"},
    {"DailyMinutesTooBig", "[[levels]]\nlevel = 10\ndaily_minutes = 40000\ndaily_kb = 1\n",
     "karvel.toml:3: daily_minutes must be a whole number from 0 to 16383 (the game counts minutes left in "
     "16 bits, and twice the daily limit must fit)"},
    // Twice 16384 is 32768, past what the game's 16-bit minutes left can hold.
    {"DailyMinutesJustTooBig",
     "[callers]\ndefault_level = 10\n\n[[levels]]\nlevel = 10\n\ndaily_minutes = 16384\ndaily_kb = 1\n",
     "karvel.toml:7: daily_minutes must be a whole number from 0 to 16383 (the game counts minutes left in "
     "16 bits, and twice the daily limit must fit)"},
    {"DailyMinutesNegative", "[[levels]]\nlevel = 10\ndaily_minutes = -1\ndaily_kb = 1\n",
     "karvel.toml:3: daily_minutes must be a whole number from 0 to 16383 (the game counts minutes left in "
     "16 bits, and twice the daily limit must fit)"},
    {"LevelIncomplete", "[[levels]]\nlevel = 10\ndaily_minutes = 40\n",
     "karvel.toml:1: each [[levels]] entry needs level, daily_minutes and daily_kb"},
    {"LevelTwice",
     "[[levels]]\nlevel = 10\ndaily_minutes = 1\ndaily_kb = 1\n[[levels]]\nlevel = 10\ndaily_minutes = 2\n"
     "daily_kb = 2\n",
     "karvel.toml:5: level 10 is listed twice"},
    {"DefaultLevelMissing", "[callers]\ndefault_level = 7\n",
     "karvel.toml:2: default_level 7 is below the lowest level of the level table (10)"},
    {"DoorBbsEmpty", "[door]\nbbs = \"\"\n",
     "karvel.toml:2: bbs must be 1 to 30 characters without brackets or control codes"},
    {"DoorBbsBrackets", "[door]\nbbs = \"[SYNC]\"\n",
     "karvel.toml:2: bbs must be 1 to 30 characters without brackets or control codes"},
    {"ListenV6WithoutBrackets", "[serve]\nlisten = \"::1:2323\"\n",
     "karvel.toml:2: listen must be \"address:port\" with a port from 1 to 65535"},
    {"SshV6WithoutBrackets", "[serve]\nssh_listen = \"::1:2222\"\n",
     "karvel.toml:2: ssh_listen must be \"address:port\" with a port from 1 to 65535"},
    {"WebPortAbove65535", "[serve]\nweb_listen = \"127.0.0.1:70000\"\n",
     "karvel.toml:2: web_listen must be \"address:port\", or \"\" for no web page"},
    {"BadListen", "[serve]\nlisten = \"localhost\"\n",
     "karvel.toml:2: listen must be \"address:port\" with a port from 1 to 65535"},
    {"BadPort", "[serve]\nlisten = \"127.0.0.1:70000\"\n",
     "karvel.toml:2: listen must be \"address:port\" with a port from 1 to 65535"},
    // Far more digits than any port: refused like any bad port, without overflowing on the way.
    {"PortFarTooLong", "[serve]\nlisten = \"h:99999999999\"\n",
     "karvel.toml:2: listen must be \"address:port\" with a port from 1 to 65535"},
    {"PortLongerThanAnyNumber", "[serve]\nlisten = \"h:99999999999999999999999999999999999999\"\n",
     "karvel.toml:2: listen must be \"address:port\" with a port from 1 to 65535"},
    {"PortZero", "[serve]\nlisten = \"h:0\"\n",
     "karvel.toml:2: listen must be \"address:port\" with a port from 1 to 65535"},
    {"PortWithSign", "[serve]\nlisten = \"h:+23\"\n",
     "karvel.toml:2: listen must be \"address:port\" with a port from 1 to 65535"},
    {"NodesPerAddressZero", "[serve]\nnodes_per_address = 0\n",
     "karvel.toml:2: nodes_per_address must be a whole number from 1 to 32767"},
    {"ExemptLoopbackNotYesNo", "[serve]\nexempt_loopback = \"yes\"\n",
     "karvel.toml:2: exempt_loopback must be true or false"},
    {"LoginSecondsTooShort", "[serve]\nlogin_seconds = 9\n",
     "karvel.toml:2: login_seconds must be a whole number from 10 to 3600"},
    {"NoPasswordChecks", "[serve]\npassword_checks = 0\n",
     "karvel.toml:2: password_checks must be a whole number from 1 to 1024"},
    {"PasswordChecksAsText", "[serve]\n\npassword_checks = \"4\"\n",
     "karvel.toml:3: password_checks must be a whole number from 1 to 1024"},
    {"TimeoutTooShort", "[callers]\ninactivity_minutes = 1\n",
     "karvel.toml:2: inactivity_minutes must be a whole number from 2 to 1440"},
};

// The name field becomes part of the test's name, so each must be unique in the table and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, ConfigRefuses, ::testing::ValuesIn(badFiles),
                         [](const auto& param) { return std::string(param.param.name); });

// The listener binds the address without its brackets, as --listen gives it.
TEST(Config, ListenTakesAnIpv6AddressInBrackets) {
    const Config c = parseConfig("[serve]\nlisten = \"[::1]:2424\"\nweb_listen = \"[::1]:0\"\n", "k.toml");
    EXPECT_EQ(c.listenHost, "::1");
    EXPECT_EQ(c.listenPort, 2424);
    // Unlike listen, which is split into host and port, web_listen keeps its text whole, brackets
    // included. It also takes port 0, which listen refuses in the PortZero case.
    EXPECT_EQ(c.webListen, "[::1]:0");
}

TEST(Config, SyntaxErrorNamesFileAndLine) {
    try {
        parseConfig("[system]\nname = \"open\n", "data/karvel.toml");
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        // Only the start is compared: the rest is the TOML reader's own wording. The name is
        // repeated as it was passed in, folder included.
        EXPECT_TRUE(std::string(e.what()).starts_with("data/karvel.toml:2: ")) << e.what();
    }
}

TEST(Config, MissingFileIsNamed) {
    // The folder is missing as well as the file, so the open must fail.
    const auto file =
        std::filesystem::temp_directory_path() / "karvel-config-test-no-such-folder" / "karvel.toml";
    try {
        loadConfig(file);
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        // No line number here, since no text was read.
        EXPECT_EQ(std::string(e.what()), file.string() + ": cannot be read");
    }
}

// A value counts as far as its leading digits go: "30x" is 30 and "ten" is 0. One value can
// therefore earn two warnings, as "ten" does for not being a number and for giving a stake of 0.
// "-5" is a plain number and gets only the stake warning, and "os2" gets only the first kind, as 0
// is a valid idle routine. A sign as in "+30" and a missing third value pass without remark, and
// four values give just the one warning about their count.
TEST(Config, TheGamesCommandLineIsReadAsTheGameWillReadItWithWarnings) {
    const struct {
        const char* line;
        std::vector<std::string> warnings;
    } cases[] = {
        {"30 200 1", {}},
        {"30 200", {}},
        {"+30 200 1", {}},
        {"1 2 3 4",
         {"karvel.toml:2: command_line has 4 values; the game takes three (minutes, kilobytes, idle routine) "
          "and "
          "with more "
          "shows every caller its usage screen instead of a game"}},
        {"30x 200 1",
         {"karvel.toml:2: command_line's maximum stake in minutes \"30x\" is not a plain whole number; the "
          "game "
          "reads it as 30"}},
        {"30 -5 1",
         {"karvel.toml:2: command_line's maximum stake in Kb is -5; the game then takes no stake of that "
          "kind"}},
        {"ten 200 os2",
         {"karvel.toml:2: command_line's maximum stake in minutes \"ten\" is not a plain whole number; the "
          "game "
          "reads it as 0",
          "karvel.toml:2: command_line's maximum stake in minutes is 0; the game then takes no stake of that "
          "kind",
          "karvel.toml:2: command_line's idle routine \"os2\" is not a plain whole number; the game "
          "reads it as "
          "0"}},
    };
    for (const auto& c : cases) {
        const Config config =
            parseConfig(std::string("[game]\ncommand_line = \"") + c.line + "\"\n", "karvel.toml");
        // Whole lists are compared, so the number of warnings and their order, from the first
        // value to the last, matter too.
        EXPECT_EQ(config.warnings, c.warnings) << c.line;
    }
}

TEST(Config, TheDoorsBbsTagIsRead) {
    EXPECT_EQ(parseConfig("", "karvel.toml").doorBbs, "");
    // The blank inside the tag is kept; brackets, control codes and more than 30 characters are
    // what the setting refuses.
    EXPECT_EQ(parseConfig("[door]\nbbs = \"Night Owl\"\n", "karvel.toml").doorBbs, "Night Owl");
}

TEST(Config, TheDoorsModuserSettingIsReadAndCheckedAsYesOrNo) {
    EXPECT_FALSE(parseConfig("", "karvel.toml").moduser);
    EXPECT_TRUE(parseConfig("[door]\nmoduser = true\n", "karvel.toml").moduser);
    try {
        // TOML keeps integers and booleans apart, and the 1 is not converted to true.
        parseConfig("[door]\nmoduser = 1\n", "karvel.toml");
        ADD_FAILURE() << "a number is not yes or no";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), "karvel.toml:2: moduser must be true or false");
    }
}

}  // namespace
}  // namespace karvel::host
