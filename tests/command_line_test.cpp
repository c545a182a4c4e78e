// The karvel command line's manners, through the binary: the version, and for every command line
// that cannot be used one "karvel: " line, a pointer to the help and exit status 2.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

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

TEST(CommandLine, APortInUseIsFoundBeforeTheDataFolderIsMade) {
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("karvel-port-test-" + std::to_string(::getpid()));
    const ShellResult r = karvel("serve --data " + quoted(folder.string()) + " --listen 127.0.0.1:" + port);
    ::close(taken);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, "karvel: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(CommandLine, TheListenOptionSaysHowToListenOnEveryInterface) {
    const ShellResult r = karvel("serve --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("0.0.0.0:PORT listens on every IPv4 interface"), std::string::npos) << r.output;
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
        BadLine{"NoCommand", "",
                "karvel: say which command to run: play, door, accounts, serve, who, report, odds"},
        BadLine{"TwoLettersSwapped", "plya", "karvel: 'plya' is not a karvel command. Did you mean 'play'?"},
        BadLine{"LetterMissing", "acounts list",
                "karvel: 'acounts' is not a karvel command. Did you mean 'accounts'?"},
        BadLine{"NothingNear", "poker", "karvel: 'poker' is not a karvel command."},
        BadLine{"UnknownOption", "play --bogus", "karvel: The following argument was not expected: --bogus"},
        BadLine{"MissingValue", "odds --hand", "karvel: --hand: 1 required TEXT missing"},
        BadLine{"OnlyAnOption", "--colour",
                "karvel: say which command to run: play, door, accounts, serve, who, report, odds"}),
    [](const ::testing::TestParamInfo<BadLine>& c) { return c.param.name; });

}  // namespace
}  // namespace karvel::test
