// karvel.toml: the default file, settings read, and bad files refused with file, line and reason.
#include "data/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace karvel::bbs {
namespace {

TEST(Config, DefaultFileReadsAsTheDefaults) {
    const Config fromText = parseConfig(defaultConfigText(), "karvel.toml");
    const Config defaults;
    EXPECT_EQ(fromText.systemName, defaults.systemName);
    EXPECT_EQ(fromText.nodeCount, defaults.nodeCount);
    EXPECT_EQ(fromText.commandLine, defaults.commandLine);
    EXPECT_EQ(fromText.defaultLevel, defaults.defaultLevel);
    EXPECT_EQ(fromText.inactivityMinutes, 5);
    EXPECT_EQ(fromText.listenHost, "127.0.0.1");
    EXPECT_EQ(fromText.listenPort, 2323);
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
[[levels]]
level = 5
daily_minutes = 45
daily_kb = 700
)",
                                 "k.toml");
    EXPECT_EQ(c.systemName, "Night Owl");
    EXPECT_EQ(c.nodeCount, 8);
    EXPECT_EQ(c.commandLine, (std::vector<std::string>{"30", "200", "1"}));
    EXPECT_EQ(c.defaultLevel, 5);
    EXPECT_EQ(c.inactivityMinutes, 3);
    EXPECT_EQ(c.listenHost, "0.0.0.0");
    EXPECT_EQ(c.listenPort, 2424);
    ASSERT_EQ(c.levels.size(), 1u);
    ASSERT_NE(c.limitsFor(5), nullptr);
    EXPECT_EQ(c.limitsFor(5)->dailyMinutes, 45);
    EXPECT_EQ(c.limitsFor(5)->dailyKb, 700);
    EXPECT_EQ(c.limitsFor(10), nullptr);
}

TEST(Config, MissingSettingsKeepTheirDefaults) {
    const Config c = parseConfig("[system]\nname = \"Tiny\"\n", "k.toml");
    EXPECT_EQ(c.systemName, "Tiny");
    EXPECT_EQ(c.nodeCount, Config{}.nodeCount);
    EXPECT_EQ(c.levels.size(), Config{}.levels.size());
}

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
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

const BadFile badFiles[] = {
    {"UnknownSetting", "[system]\nname = \"x\"\nnodez = 3\n",
     "karvel.toml:3: unknown setting 'nodez' in [system]"},
    {"UnknownSection", "\n[sytem]\nname = \"x\"\n", "karvel.toml:2: unknown section [sytem]"},
    {"NodesOutOfRange", "[system]\nnodes = 0\n", "karvel.toml:2: nodes must be a whole number from 1 to 250"},
    {"NodesNotANumber", "[system]\nnodes = \"four\"\n",
     "karvel.toml:2: nodes must be a whole number from 1 to 250"},
    {"NameNotText", "[system]\nname = 12\n", "karvel.toml:2: name must be a text in quotes"},
    {"TooManyValues", "[game]\ncommand_line = \"1 2 3 4\"\n",
     "karvel.toml:2: command_line takes at most three values (minutes, kilobytes, system)"},
    {"DailyMinutesTooBig", "[[levels]]\nlevel = 10\ndaily_minutes = 40000\ndaily_kb = 1\n",
     "karvel.toml:3: daily_minutes must be a whole number from 0 to 32767"},
    {"LevelIncomplete", "[[levels]]\nlevel = 10\ndaily_minutes = 40\n",
     "karvel.toml:1: each [[levels]] entry needs level, daily_minutes and daily_kb"},
    {"LevelTwice",
     "[[levels]]\nlevel = 10\ndaily_minutes = 1\ndaily_kb = 1\n[[levels]]\nlevel = 10\ndaily_minutes = 2\n"
     "daily_kb = 2\n",
     "karvel.toml:5: level 10 is listed twice"},
    {"DefaultLevelMissing", "[callers]\ndefault_level = 7\n",
     "karvel.toml:2: default_level 7 is not in the level table"},
    {"BadListen", "[serve]\nlisten = \"localhost\"\n",
     "karvel.toml:2: listen must be \"address:port\" with a port from 1 to 65535"},
    {"BadPort", "[serve]\nlisten = \"127.0.0.1:70000\"\n",
     "karvel.toml:2: listen must be \"address:port\" with a port from 1 to 65535"},
    {"TimeoutTooShort", "[callers]\ninactivity_minutes = 1\n",
     "karvel.toml:2: inactivity_minutes must be a whole number from 2 to 1440"},
};

INSTANTIATE_TEST_SUITE_P(All, ConfigRefuses, ::testing::ValuesIn(badFiles),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Config, SyntaxErrorNamesFileAndLine) {
    try {
        parseConfig("[system]\nname = \"open\n", "data/karvel.toml");
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("data/karvel.toml:2: ")) << e.what();
    }
}

TEST(Config, MissingFileIsNamed) {
    const auto file =
        std::filesystem::temp_directory_path() / "karvel-config-test-no-such-folder" / "karvel.toml";
    try {
        loadConfig(file);
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), file.string() + ": cannot be read");
    }
}

}  // namespace
}  // namespace karvel::bbs
