// The karvel command line's manners, through the binary: the version, and for every command line
// that cannot be used one "karvel: " line, a pointer to the help and exit status 2.
#include <gtest/gtest.h>

#include <string>

#include "support/shell.h"

namespace karvel::test {
namespace {

ShellResult karvel(const std::string& arguments) {
    return shell(std::string(KARVEL_BINARY) + " " + arguments + " </dev/null");
}

TEST(CommandLine, VersionIsPrintedAndExitsZero) {
    const ShellResult r = karvel("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "karvel 1.1\n");
}

TEST(CommandLine, HelpNamesTheProgramAndEveryCommand) {
    for (const char* form : {"--help", "help"}) {
        const ShellResult r = karvel(form);
        EXPECT_EQ(r.status, 0) << form;
        EXPECT_NE(r.output.find("Usage: karvel"), std::string::npos) << r.output;
        for (const char* command : {"play", "door", "serve", "accounts", "who", "report", "odds"})
            EXPECT_NE(r.output.find(command), std::string::npos) << form << " lacks " << command;
    }
}

struct BadLine {
    const char* name;
    const char* arguments;
    const char* firstLine;  // what the first line of the output must be
};

class CommandLineRefused : public ::testing::TestWithParam<BadLine> {};

TEST_P(CommandLineRefused, OneKarvelLineAPointerToTheHelpAndStatusTwo) {
    const ShellResult r = karvel(GetParam().arguments);
    EXPECT_EQ(r.status, 2) << r.output;
    const std::string first = r.output.substr(0, r.output.find('\n'));
    EXPECT_EQ(first, GetParam().firstLine);
    EXPECT_NE(r.output.find("Run 'karvel --help', or 'karvel COMMAND --help', for what it takes.\n"),
              std::string::npos)
        << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRefused,
    ::testing::Values(
        BadLine{"NoCommand", "", "karvel: say which command to run: play, door, accounts, serve, who, report, odds"},
        BadLine{"TwoLettersSwapped", "plya", "karvel: 'plya' is not a karvel command. Did you mean 'play'?"},
        BadLine{"LetterMissing", "acounts list",
                "karvel: 'acounts' is not a karvel command. Did you mean 'accounts'?"},
        BadLine{"NothingNear", "poker", "karvel: 'poker' is not a karvel command."},
        BadLine{"UnknownOption", "play --bogus", "karvel: The following argument was not expected: --bogus"},
        BadLine{"MissingValue", "odds --hand", "karvel: --hand: 1 required TEXT missing"},
        BadLine{"OnlyAnOption", "--colour", "karvel: say which command to run: play, door, accounts, serve, who, report, odds"}),
    [](const ::testing::TestParamInfo<BadLine>& c) { return c.param.name; });

}  // namespace
}  // namespace karvel::test
