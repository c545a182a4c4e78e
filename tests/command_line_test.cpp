// The karvel command line's manners, through the binary: the version, the help (also as `karvel
// help COMMAND`, within 80 columns), for every command line that cannot be used one "karvel: "
// line, a pointer to the help and exit status 2, and for a command that fails at its work (a
// port in use, a karvel.toml it cannot use) its own words and exit status 1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/serve_process.h"
#include "support/shell.h"
#include "support/waiting.h"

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
        for (const char* command : {"play", "door", "serve", "accounts", "who", "report", "odds", "backup"})
            EXPECT_NE(r.output.find(command), std::string::npos) << form << " lacks " << command;
    }
}

// A loopback port some other program holds, listening, for as long as this lives.
struct TakenPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::string port;
    TakenPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback port to take";
        port = std::to_string(ntohs(address.sin_port));
    }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    ~TakenPort() { ::close(fd); }
};

TEST(CommandLine, APortInUseIsFoundBeforeTheDataFolderIsMade) {
    std::optional<TakenPort> taken(std::in_place);
    const std::string port = taken->port;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("karvel-port-test-" + std::to_string(::getpid()));
    const ShellResult r = karvel("serve --data " + quoted(folder.string()) + " --listen 127.0.0.1:" + port);
    taken.reset();
    EXPECT_EQ(r.status, 1);  // a failure of the run: 2 is for a command line that cannot be used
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
    // CLI11's refusals point to the help; a command's own check of a value it took says only what
    // is wrong with it.
    bool pointsToHelp = true;
};

class CommandLineRefused : public ::testing::TestWithParam<BadLine> {};

TEST_P(CommandLineRefused, OneKarvelLineAPointerToTheHelpAndStatusTwo) {
    const ShellResult r = karvel(GetParam().arguments);
    EXPECT_EQ(r.status, 2) << r.output;
    const std::string first = r.output.substr(0, r.output.find('\n'));
    EXPECT_EQ(first, GetParam().firstLine);
    EXPECT_EQ(r.output.find("Run 'karvel --help', or 'karvel COMMAND --help', for what it takes.\n") !=
                  std::string::npos,
              GetParam().pointsToHelp)
        << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRefused,
    ::testing::Values(
        BadLine{"NoCommand", "",
                "karvel: say which command to run: play, door, accounts, serve, who, report, odds, backup"},
        BadLine{"TwoLettersSwapped", "plya", "karvel: 'plya' is not a karvel command. Did you mean 'play'?"},
        BadLine{"LetterMissing", "acounts list",
                "karvel: 'acounts' is not a karvel command. Did you mean 'accounts'?"},
        BadLine{"NothingNear", "poker", "karvel: 'poker' is not a karvel command."},
        BadLine{"UnknownOption", "play --bogus", "karvel: The following argument was not expected: --bogus"},
        BadLine{"MissingValue", "odds --hand", "karvel: --hand needs a value after it, and none was given"},
        BadLine{"MissingValueAtTheEnd", "door --socket",
                "karvel: --socket needs a value after it, and none was given"},
        BadLine{"OnlyAnOption", "--colour", "karvel: there is no option '--colour'."},
        BadLine{"MistypedOption", "--verison",
                "karvel: there is no option '--verison'. Did you mean '--version'?"},
        BadLine{"MistypedOptionWithValue", "--hlep=x",
                "karvel: there is no option '--hlep'. Did you mean '--help'?"},
        BadLine{"HelpOfNoCommand", "help poker", "karvel: 'poker' is not a karvel command."},
        BadLine{"HelpOfAMistypedCommand", "help sevre",
                "karvel: 'sevre' is not a karvel command. Did you mean 'serve'?"},
        BadLine{"BadListenAddress", "serve --data /nonexistent/karvel --listen 127.0.0.1:port",
                "karvel: listen address \"127.0.0.1:port\": bad port", false}),
    [](const ::testing::TestParamInfo<BadLine>& c) { return c.param.name; });

// `karvel help COMMAND...` is the command's own --help, word for word.
TEST(CommandLine, HelpNamesACommandsHelp) {
    for (const char* command : {"serve", "accounts", "accounts key", "report", "door"}) {
        const ShellResult asked = karvel(std::string("help ") + command);
        const ShellResult flag = karvel(std::string(command) + " --help");
        EXPECT_EQ(asked.status, 0) << command << ": " << asked.output;
        EXPECT_EQ(asked.output, flag.output) << command;
        EXPECT_NE(asked.output.find(std::string("Usage: karvel ") + command), std::string::npos)
            << asked.output;
    }
}

// Every help screen fits an 80-column terminal, footers and long descriptions included.
TEST(CommandLine, EveryHelpFitsEightyColumns) {
    for (const char* command :
         {"", "play", "door", "serve", "accounts", "accounts list", "accounts show", "accounts set",
          "accounts reset", "accounts password", "accounts key", "accounts key NAME add",
          "accounts key NAME list", "accounts key NAME remove", "who", "report", "odds", "backup"}) {
        const ShellResult r = karvel(std::string(command) + " --help");
        EXPECT_EQ(r.status, 0) << command << ": " << r.output;
        std::istringstream lines(r.output);
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            EXPECT_LE(line.size(), 80u) << "'" << command << " --help' line " << number << ": " << line;
        }
        EXPECT_GT(number, 3) << command;
    }
}

// A subcommand's usage names the values its parent commands take before it, in capitals.
TEST(CommandLine, ANestedCommandsUsageNamesItsParentsValues) {
    struct Case {
        const char* arguments;
        const char* usage;
    } cases[] = {
        {"accounts key Ada add --help", "Usage: karvel accounts key NAME add [OPTIONS] [LINE]"},
        {"accounts key Ada remove --help", "Usage: karvel accounts key NAME remove [OPTIONS] KEY"},
        {"accounts key --help", "Usage: karvel accounts key [OPTIONS] NAME SUBCOMMAND"},
        {"accounts show --help", "Usage: karvel accounts show [OPTIONS] NAME"},
        {"door --help", "Usage: karvel door [OPTIONS] DROPFILE [VALUES...]"},
    };
    for (const Case& c : cases) {
        const ShellResult r = karvel(c.arguments);
        EXPECT_EQ(r.status, 0) << c.arguments;
        EXPECT_NE(r.output.find(std::string("\n") + c.usage + "\n"), std::string::npos)
            << c.arguments << ":\n"
            << r.output;
    }
}

// The game's third value has one name: the idle routine, as karvel.toml's comment calls it.
TEST(CommandLine, TheGamesThirdValueIsTheIdleRoutineEverywhere) {
    for (const char* command : {"play --help", "door --help"}) {
        const ShellResult r = karvel(command);
        EXPECT_NE(r.output.find("idle routine 0 to 4"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("operating system"), std::string::npos) << r.output;
    }
}

// A command that cannot do its work: its words, naming the file and line or the address, and
// exit status 1. A line of karvel.toml that names a setting gets the setting's own words; one
// that names none, the TOML reader's. {DIR} is a fresh data folder holding `config` as karvel.toml, {PORT} a
// loopback port another socket listens on.
struct Failure {
    const char* name;
    const char* config;  // nullptr: no karvel.toml
    const char* arguments;
    const char* firstLine;
};

class CommandFails : public ::testing::TestWithParam<Failure> {
  protected:
    void SetUp() override {
        port = taken.port;
        folder = std::filesystem::temp_directory_path() /
                 ("karvel-fails-" + std::string(GetParam().name) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        if (GetParam().config != nullptr) {
            std::filesystem::create_directories(folder);
            std::ofstream(folder / "karvel.toml") << filled(GetParam().config);
        }
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string filled(std::string text) const {
        for (const auto& [mark, value] :
             {std::pair<std::string, std::string>{"{DIR}", folder.string()}, {"{PORT}", port}})
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
                text.replace(at, mark.size(), value);
        return text;
    }
    std::filesystem::path folder;
    TakenPort taken;  // the port the cases name as {PORT}, in use
    std::string port;
};

TEST_P(CommandFails, WithItsOwnWordsAndStatusOne) {
    const ShellResult r = shell("timeout 20 " + std::string(KARVEL_BINARY) + " " +
                                filled(GetParam().arguments) + " </dev/null");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), filled(GetParam().firstLine)) << r.output;
    EXPECT_EQ(r.output.find("Run 'karvel --help'"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandFails,
    ::testing::Values(
        Failure{"PortInUse", nullptr, "serve --data {DIR} --listen 127.0.0.1:{PORT}",
                "karvel: cannot listen on 127.0.0.1:{PORT}: Address already in use"},
        Failure{"ConfiguredPortInUse", "[serve]\nlisten = \"127.0.0.1:{PORT}\"\n", "serve --data {DIR}",
                "karvel: cannot listen on 127.0.0.1:{PORT}: Address already in use"},
        Failure{"NodesInWords", "[system]\nname = \"Test\"\nnodes = four\n",
                "serve --data {DIR} --listen 127.0.0.1:0",
                "karvel: {DIR}/karvel.toml:3: nodes must be a whole number from 1 to 32767"},
        Failure{"NameWithoutQuotes", "[system]\nname = Ada BBS\n", "play --data {DIR}",
                "karvel: {DIR}/karvel.toml:2: name must be a text in quotes"},
        Failure{"YesNoInWords", "[serve]\nexempt_loopback = yes\n", "serve --data {DIR} --listen 127.0.0.1:0",
                "karvel: {DIR}/karvel.toml:2: exempt_loopback must be true or false"},
        Failure{"NoSettingAtAll", "[system]\nnodes 4\n", "serve --data {DIR} --listen 127.0.0.1:0",
                "karvel: {DIR}/karvel.toml:2: Error while parsing key-value pair: expected '=', saw '4'"}),
    [](const ::testing::TestParamInfo<Failure>& c) { return c.param.name; });

TEST(CommandLine, TheServersLockFileIsTheOwnersOnly) {
    ServeProcess server(testName());
    struct stat info {};
    ASSERT_EQ(::stat((server.dir() / "serve.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace karvel::test
