// karvel accounts password as a system operator meets it: piped entries and a real terminal
// (tmux with its own socket), what lands in the store and what never lands anywhere, the
// refusals, and the caller who can then log in over karvel serve.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "data/account_store.h"
#include "data/data_folder.h"
#include "support/caller_script.h"
#include "support/serve_process.h"
#include "support/shell.h"
#include "support/telnet_client.h"
#include "support/temp_folder.h"
#include "support/tmux_session.h"
#include "support/waiting.h"

namespace karvel {
namespace {

namespace fs = std::filesystem;
using test::testName;

const std::string karvel = KARVEL_BINARY;

using test::fileText;
using test::quoted;
using test::shell;
using Result = test::ShellResult;

// The files of the folder (the database's WAL among them) that hold `text` anywhere.
std::vector<std::string> filesHolding(const fs::path& folder, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && fileText(entry.path()).find(text) != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

bool verifies(const std::optional<std::string>& hash, const std::string& password) {
    if (sodium_init() < 0 || !hash) return false;
    return crypto_pwhash_str_verify(hash->c_str(), password.data(), password.size()) == 0;
}

void expectRefusal(const Result& r, const std::string& message) {
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "karvel: " + message + "\n");
}

class PasswordCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device device;
        data = dir / "data";
        auto folder = host::openDataFolder(data, true);
        folder.store->create("Alice", 10, 0, host::today());
    }
    void TearDown() override { std::error_code ignored; }
    // `karvel accounts password NAME` with `input` as its standard input (a file, not a terminal).
    Result password(const std::string& name, const std::string& input) {
        const fs::path in = dir / "input";
        std::ofstream(in, std::ios::binary) << input;
        return shell(quoted(karvel) + " accounts --data " + quoted(data.string()) + " password " +
                     quoted(name) + " < " + quoted(in.string()));
    }
    std::optional<std::string> storedHash(const std::string& name) {
        host::AccountStore store(data / "karvel.db");
        auto record = store.find(name);
        return record ? record->passwordHash : std::nullopt;
    }
    test::TempFolder temp{"accounts-test"};
    std::filesystem::path dir = temp.path();
    std::filesystem::path data;
};

TEST_F(PasswordCommand, StoresOnlyAnArgon2idHashThatVerifiesAndSaysWhatItDid) {
    const std::string secret = "Open sesame 42!";
    const Result r = password("alice", secret + "\n" + secret + "\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "Alice has a password now; Alice can log in over karvel serve with it\n");

    const auto hash = storedHash("Alice");
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u) << *hash;
    EXPECT_TRUE(verifies(hash, secret));
    EXPECT_FALSE(verifies(hash, "Open sesame 43!"));

    EXPECT_EQ(filesHolding(data, secret), std::vector<std::string>{});
    std::istringstream log(fileText(data / "karvel.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << fileText(data / "karvel.log");
    EXPECT_NE(lines[0].find("  node 0  Alice  password set by the system operator"), std::string::npos)
        << lines[0];
}

TEST_F(PasswordCommand, ASecondPasswordReplacesTheFirst) {
    ASSERT_EQ(password("Alice", "first-one\nfirst-one\n").status, 0);
    const Result r = password("Alice", "second-one\nsecond-one\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(
        r.output,
        "Alice has a new password in place of the old one; Alice can log in over karvel serve with it\n");
    EXPECT_TRUE(verifies(storedHash("Alice"), "second-one"));
    EXPECT_FALSE(verifies(storedHash("Alice"), "first-one"));
    EXPECT_NE(fileText(data / "karvel.log").find("Alice  password changed by the system operator"),
              std::string::npos);
}

// What a script may pipe in, and the password a caller then types.
TEST_F(PasswordCommand, PipedEntriesInTheirUsualShapes) {
    const struct {
        const char* what;
        std::string input;
        std::string password;
    } cases[] = {
        {"lines ended by LF", "abcdefgh\nabcdefgh\n", "abcdefgh"},  // exactly the shortest allowed
        {"lines ended by CR LF", "crlf-pass\r\ncrlf-pass\r\n", "crlf-pass"},
        {"the last line without its end", "no-newline\nno-newline", "no-newline"},
        {"outer blanks are part of it", "  spaced  \n  spaced  \n", "  spaced  "},
        {"64 characters, the longest allowed", std::string(64, 'x') + "\n" + std::string(64, 'x') + "\n",
         std::string(64, 'x')},
        {"every kind of printable sign",
         "~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./\n~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./\n",
         "~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = password("Alice", c.input);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(verifies(storedHash("Alice"), c.password));
    }
}

TEST_F(PasswordCommand, RefusalsNameTheFaultAndChangeNothing) {
    const std::string db = (data / "karvel.db").string();
    const struct {
        const char* name;
        std::string input;
        std::string message;
    } cases[] = {
        {"Nobody", "good-password\ngood-password\n", "there is no caller named \"Nobody\""},
        {"Alice", "seven77\nseven77\n", "the password is shorter than 8 characters; nothing was changed"},
        {"Alice", "\n\n", "the password is shorter than 8 characters; nothing was changed"},
        {"Alice", std::string(65, 'y') + "\n" + std::string(65, 'y') + "\n",
         "the password is longer than 64 characters, more than a caller can type at the login; nothing was "
         "changed"},
        {"Alice", std::string(100000, 'z') + "\n",
         "the password is longer than 64 characters, more than a caller can type at the login; nothing was "
         "changed"},
        {"Alice", "tab\there-ok\ntab\there-ok\n",
         "the password holds a character a caller cannot type at the login (printable ASCII only: letters, "
         "digits, blanks and punctuation); nothing was changed"},
        {"Alice", "caf\xC3\xA9-au-lait\ncaf\xC3\xA9-au-lait\n",
         "the password holds a character a caller cannot type at the login (printable ASCII only: letters, "
         "digits, blanks and punctuation); nothing was changed"},
        {"Alice", "right-one\nwrong-one\n", "the two passwords did not match; nothing was changed"},
        {"Alice", "right-one\nright-one \n", "the two passwords did not match; nothing was changed"},
        {"Alice", "only-once\n", "no password was given (the input ended); nothing was changed"},
        {"Alice", "", "no password was given (the input ended); nothing was changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expectRefusal(password(c.name, c.input), c.message);
        EXPECT_FALSE(storedHash("Alice").has_value());
    }
    EXPECT_EQ(fileText(data / "karvel.log"), "");
}

TEST_F(PasswordCommand, ALockedDatabaseIsRefusedAndTheHashIsUntouched) {
    ASSERT_EQ(password("Alice", "before-lock\nbefore-lock\n").status, 0);
    host::Database holder(data / "karvel.db");
    holder.exec("BEGIN EXCLUSIVE");
    expectRefusal(password("Alice", "during-lock\nduring-lock\n"),
                  (data / "karvel.db").string() +
                      ": the database is locked by another program (while running \"BEGIN IMMEDIATE\")");
    holder.exec("ROLLBACK");
    EXPECT_TRUE(verifies(storedHash("Alice"), "before-lock"));
}

TEST_F(PasswordCommand, WithoutADataFolderItSaysSo) {
    const fs::path missing = dir / "nowhere";
    expectRefusal(
        shell(quoted(karvel) + " accounts --data " + quoted(missing.string()) + " password Alice </dev/null"),
        missing.string() + ": no data folder here (karvel play makes one)");
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(PasswordCommand, TheNameIsRequired) {
    const Result r =
        shell(quoted(karvel) + " accounts --data " + quoted(data.string()) + " password </dev/null");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("name is required"), std::string::npos) << r.output;
}

using test::Tmux;

// At a terminal: each way the command can end, and the terminal's echo as the shell gets it back.
TEST_F(PasswordCommand, AtATerminalTheEntryIsHiddenAndTheEchoComesBack) {
    const struct {
        const char* what;
        std::string first, second;  // typed at the two prompts; "^C" gives up half-way with Ctrl-C
        std::string result;         // the line printed last
        int status;
        bool stored;
    } cases[] = {
        {"two entries that match", "Hidden Word 1", "Hidden Word 1",
         "Alice has a password now; Alice can log in over karvel serve with it", 0, true},
        {"a short first entry (the failure unwinds)", "Hid-7ch", "",
         "karvel: the password is shorter than 8 characters; nothing was changed", 1, false},
        {"Ctrl-C at the second prompt", "Hidden Word 2", "^C", "", 128 + SIGINT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = storedHash("Alice");
        // The shell outlives a Ctrl-C (a trap that is no longer set in karvel) to report on it.
        const std::string command =
            "trap true INT; " + quoted(karvel) + " accounts --data " + quoted(data.string()) +
            " password Alice; echo STATUS=$?; stty -a > stty.txt; echo CHECKED; sleep 600";
        fs::remove(dir / "stty.txt");
        Tmux tmux(dir, "sh -c " + quoted(command));
        ASSERT_SHOWN(tmux, "New password for Alice:");  // the pane drops trailing blanks
        tmux.type(c.first);
        tmux.keys("Enter");
        if (!c.second.empty()) {
            ASSERT_SHOWN(tmux, "Type it again:");
            if (c.second == "^C") {
                tmux.type("Hidden");
                tmux.keys("C-c");
            } else {
                tmux.type(c.second);
                tmux.keys("Enter");
            }
        }
        ASSERT_SHOWN(tmux, "CHECKED");
        const std::string screen = tmux.screen();
        EXPECT_EQ(screen.find(c.first), std::string::npos) << screen;  // never echoed
        EXPECT_EQ(screen.find("Hidden"), std::string::npos) << screen;
        EXPECT_NE(screen.find("STATUS=" + std::to_string(c.status) + "\n"), std::string::npos) << screen;
        if (!c.result.empty()) {
            EXPECT_NE(screen.find(c.result + "\nSTATUS="), std::string::npos) << screen;
        }
        // The shell got its echo back: stty prints "echo", not "-echo".
        const std::string stty = fileText(dir / "stty.txt");
        EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
        EXPECT_NE(stty.find(" icanon "), std::string::npos) << stty;
        if (c.stored) {
            EXPECT_TRUE(verifies(storedHash("Alice"), c.first));
        } else {
            EXPECT_EQ(storedHash("Alice"), before);
        }
    }
}

// The account a local visit made has no password, so the server turns its caller away; once the
// operator gives it one, the same caller logs in and reaches the game.
TEST(PasswordForServe, AConsoleAccountGivenAPasswordLogsInOverTheNetwork) {
    test::ServeProcess server(testName());
    const fs::path db = server.dir() / "karvel.db";
    host::AccountStore(db).create("Tess", 10, 0, host::today());

    {
        test::TelnetClient refused(server.port());
        ASSERT_TRUE(refused.waitFor("Your name: ")) << refused.plainSinceMark();
        refused.mark();
        refused.type("Tess\r");
        ASSERT_TRUE(refused.waitFor("Password: ")) << refused.plainSinceMark();
        refused.mark();
        refused.type("tess-secret\r");
        EXPECT_TRUE(refused.waitFor("Ask the system operator.")) << refused.plainSinceMark();
        refused.hangUp();
    }

    const std::string input = (server.dir() / "input").string();
    std::ofstream(input) << "tess-secret\ntess-secret\n";
    const Result set = shell(quoted(karvel) + " accounts --data " + quoted(server.dir().string()) +
                             " password Tess < " + quoted(input));
    ASSERT_EQ(set.status, 0) << set.output;
    fs::remove(input);

    test::TelnetClient caller(server.port());
    test::CallerScript script(caller);
    ASSERT_TRUE(script.logIn("Tess", "tess-secret")) << script.failure;
    ASSERT_TRUE(script.toMenu()) << script.failure;
    EXPECT_NE(server.log().find("Tess  Login from"), std::string::npos) << server.log();
    EXPECT_EQ(filesHolding(server.dir(), "tess-secret"), std::vector<std::string>{});
}

}  // namespace
}  // namespace karvel
