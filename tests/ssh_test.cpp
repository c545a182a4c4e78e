// SSH callers of karvel serve, with Debian's OpenSSH client in tmux (sshpass typing the password
// where one is asked for): registration as "new", password and key logins, a Kb and a Time hand,
// the character set from the saved choice, the client's locale and TERM, three wrong passwords,
// the refused requests, and the host key kept across a restart.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <libssh/libssh.h>

#include "data/account_store.h"
#include "data/caller_keys.h"
#include "data/credentials.h"
#include "data/host_key.h"
#include "host/node_file.h"
#include "support/serve_process.h"
#include "support/shell.h"
#include "support/tmux_session.h"

namespace karvel::test {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

const std::vector<std::string> withSsh{"--ssh", "127.0.0.1:0"};

bool haveClients() {
    return shell("which tmux ssh sshpass ssh-keygen | wc -l").output.find('4') != std::string::npos;
}

// The OpenSSH command line: no known-hosts file, no agent, no keys unless named, no config.
std::string sshCommand(const ServeProcess& server, const std::string& user, const std::string& options = "") {
    return "ssh -F /dev/null -tt -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o "
           "LogLevel=ERROR "
           "-o IdentitiesOnly=yes -o IdentityAgent=none " +
           options + " -p " + std::to_string(server.sshPort()) + " " + quoted(user) + "@127.0.0.1";
}

void makeCaller(const ServeProcess& server, const std::string& name, const std::string& password) {
    host::AccountStore store(server.dir() / "karvel.db");
    store.create(name, 10, 0, host::today());
    store.setPasswordHash(name, host::hashPassword(password, host::PasswordCost::minimal()));
}

// Every record of the node activity file is empty (or the file has none).
// What the channel sends until `text` has come, it closes, or 20 s pass.
std::string readUntil(ssh_channel channel, std::string_view text) {
    std::string seen;
    char buffer[4096];
    for (int round = 0; round < 200 && seen.find(text) == std::string::npos; ++round) {
        const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 100);
        if (n < 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}

bool nodeRecordsEmpty(const ServeProcess& server) {
    const std::string file = server.nodeFile();
    return file.find_first_not_of('\0') == std::string::npos;
}

// The character-set question a caller logged in by password or key is asked: Enter keeps the set.
void passCharsetQuestion(const Tmux& t) {
    ASSERT_SHOWN(t, "Press Enter to go on, or C for");
    t.keys("Enter");
}

// From the title screen: a Time hand (the menu starts on Time), then a Kb hand (left of Last Bet,
// where the menu stands after a hand), then no more.
void playTimeAndKbHands(const Tmux& t) {
    ASSERT_SHOWN(t, "instructions");
    t.keys("n");
    ASSERT_SHOWN(t, "Quit");
    t.keys("Enter");
    ASSERT_SHOWN(t, "gamble?");
    t.keys("2 Enter");
    ASSERT_SHOWN(t, "wish to hold.");
    t.keys("Left Enter");  // from the first card round to DEAL
    ASSERT_SHOWN(t, "play again");
    t.keys("y");
    ASSERT_SHOWN(t, "Quit");
    t.keys("Left Enter");
    ASSERT_SHOWN(t, "gamble?");
    t.keys("30 Enter");
    ASSERT_SHOWN(t, "wish to hold.");
    t.keys("Enter");  // the cursor stayed on DEAL
    ASSERT_SHOWN(t, "play again");
    t.keys("n");
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Waits (bounded, 20 s) until `done` says so.
template <typename Check>
bool waitUntil(Check done) {
    for (int round = 0; round < 400; ++round) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits (bounded) until the screen shows `part` `count` times.
bool waitForCount(const Tmux& t, const std::string& part, int count) {
    for (int round = 0; round < 400; ++round) {
        if (occurrences(t.screen(), part) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(SshClient, NewCallerRegistersInTheTerminalPlaysAKbAndATimeHandAndQuits) {
    if (!haveClients()) GTEST_SKIP() << "tmux, ssh or sshpass missing";
    ServeProcess server("ssh-new", 4, "exempt_loopback = true", withSsh);
    ASSERT_NE(server.sshPort(), 0) << server.output;
    Tmux t(fs::temp_directory_path(),
           "sshpass -p anything " + sshCommand(server, "new") + "; echo ssh-exit=$?; sleep 30");
    t.run("set-option status off");
    ASSERT_SHOWN(t, "Your name:");
    t.keys("'Sara Secure' Enter");
    ASSERT_SHOWN(t, "(Y/N)?");
    t.keys("y");
    ASSERT_SHOWN(t, "more):");
    t.keys("ssh-pass-1 Enter");
    ASSERT_SHOWN(t, "again:");
    t.keys("ssh-pass-1 Enter");
    // TERM=tmux-256color in the pty request: UTF-8 by the terminal-type table.
    ASSERT_SHOWN(t, "Boxes and shades: ┌──┐ ░▒▓█");
    EXPECT_EQ(t.screen().find("ssh-pass-1"), std::string::npos) << "the password was echoed";
    t.keys("Enter");
    playTimeAndKbHands(t);
    ASSERT_SHOWN(t, "ssh-exit=0");

    const std::string log = server.log();
    EXPECT_TRUE(
        std::regex_search(log, std::regex("SSH as \"new\" by password, terminal \"tmux-256color\" 80x24")))
        << log;
    EXPECT_TRUE(
        std::regex_search(log, std::regex("Sara Secure  New caller registered from 127\\.0\\.0\\.1:")))
        << log;
    EXPECT_TRUE(
        std::regex_search(log, std::regex("Sara Secure  Karvel 1.1 : User (loses 30|wins [0-9]+) Kb")))
        << log;
    EXPECT_TRUE(
        std::regex_search(log, std::regex("Sara Secure  Karvel 1.1 : User (loses 2|wins [0-9]+) Min")))
        << log;
    host::AccountStore store(server.dir() / "karvel.db");
    const auto record = store.find("Sara Secure");
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(record->passwordHash.has_value());
    EXPECT_TRUE(host::verifyPassword(*record->passwordHash, "ssh-pass-1"));
    EXPECT_FALSE(store.find("new").has_value()) << "\"new\" is not an account";
    const auto hands = store.hands();
    ASSERT_EQ(hands.size(), 2u);
    for (const auto& hand : hands) {
        EXPECT_EQ(hand.wayIn, "ssh");
        EXPECT_NE(hand.state, host::HandState::Open);
    }
    EXPECT_TRUE(nodeRecordsEmpty(server)) << "a node record was left behind";
    EXPECT_EQ(log.find("node process"), std::string::npos) << "a node ended abnormally:\n" << log;
}

TEST(SshClient, RegisteredCallerLogsInByPasswordAndThenByAnAddedKey) {
    if (!haveClients()) GTEST_SKIP() << "tmux, ssh or sshpass missing";
    ServeProcess server("ssh-login", 4, "exempt_loopback = true", withSsh);
    makeCaller(server, "Kay Keyholder", "right-pass");
    {
        Tmux t(fs::temp_directory_path(),
               "sshpass -p right-pass " + sshCommand(server, "Kay Keyholder", "-o PubkeyAuthentication=no") +
                   "; echo ssh-exit=$?; sleep 30");
        // No name or password prompt in the terminal: only the character-set question, as at the
        // telnet login.
        passCharsetQuestion(t);
        ASSERT_SHOWN(t, "instructions");
        EXPECT_EQ(t.screen().find("Your name"), std::string::npos) << t.screen();
        t.keys("n");
        ASSERT_SHOWN(t, "Quit");
        // The caller's window grows; the server hears of it.
        t.run("resize-window -x 100 -y 30");
        t.keys("Escape");
        ASSERT_SHOWN(t, "ssh-exit=0");
    }
    EXPECT_TRUE(
        std::regex_search(server.log(), std::regex("Kay Keyholder  Login from 127\\.0\\.0\\.1:[0-9]+ by SSH "
                                                   "password")))
        << server.log();
    EXPECT_NE(server.log().find("Kay Keyholder  SSH window followed through 1 change, 100x30 at the end"),
              std::string::npos)
        << server.log();

    const fs::path key = server.dir() / "caller_key";
    ASSERT_EQ(shell("ssh-keygen -q -t ed25519 -N '' -C kay@laptop -f " + quoted(key.string())).status, 0);
    const auto added =
        shell(std::string(KARVEL_BINARY) + " accounts --data " + quoted(server.dir().string()) +
              " key 'Kay Keyholder' add < " + quoted(key.string() + ".pub"));
    ASSERT_EQ(added.status, 0) << added.output;
    {
        // No password is offered: only the key can let the caller in.
        Tmux t(fs::temp_directory_path(),
               sshCommand(server, "kay keyholder",
                          "-o PasswordAuthentication=no -o KbdInteractiveAuthentication=no -i " +
                              quoted(key.string())) +
                   "; echo ssh-exit=$?; sleep 30");
        passCharsetQuestion(t);
        ASSERT_SHOWN(t, "instructions");
        t.keys("n");
        ASSERT_SHOWN(t, "Quit");
        t.keys("Escape");
        ASSERT_SHOWN(t, "ssh-exit=0");
    }
    EXPECT_TRUE(std::regex_search(
        server.log(), std::regex("Kay Keyholder  Login from 127\\.0\\.0\\.1:[0-9]+ by SSH public key")))
        << server.log();
    EXPECT_TRUE(nodeRecordsEmpty(server));
    EXPECT_EQ(server.log().find("node process"), std::string::npos) << "a node ended abnormally";

    // A key nobody added does not open the account.
    const fs::path other = server.dir() / "other_key";
    ASSERT_EQ(shell("ssh-keygen -q -t ed25519 -N '' -f " + quoted(other.string())).status, 0);
    const auto refused =
        shell("timeout 20 " +
              sshCommand(server, "Kay Keyholder",
                         "-o BatchMode=yes -o PasswordAuthentication=no -i " + quoted(other.string())) +
              " < /dev/null 2>&1");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("Permission denied (publickey"), std::string::npos) << refused.output;
}

// Debian's OpenSSH sends LANG and LC_* (SendEnv in its ssh_config, named here as -F /dev/null
// leaves it out): TERM=ansi alone would mean CP437, but a UTF-8 locale says the terminal shows
// UTF-8. C at the question switches the set and is remembered; the saved choice then comes before
// the locale at the next login.
TEST(SshClient, TheLocaleComesBeforeTheTerminalTypeAndTheSavedChoiceBeforeBoth) {
    if (!haveClients()) GTEST_SKIP() << "tmux, ssh or sshpass missing";
    ServeProcess server("ssh-locale", 4, "exempt_loopback = true", withSsh);
    makeCaller(server, "Lou Locale", "lou-pass-1");
    const std::string command =
        "TERM=ansi LANG=C.UTF-8 LC_ALL= sshpass -p lou-pass-1 " +
        sshCommand(server, "Lou Locale", "-o PubkeyAuthentication=no -o SendEnv=LANG -o SendEnv=LC_*") +
        "; echo ssh-exit=$?; sleep 30";
    {
        Tmux t(fs::temp_directory_path(), command);
        ASSERT_SHOWN(t, "Character set UTF-8, from your locale C.UTF-8. Boxes and shades: ┌──┐ ░▒▓█");
        t.keys("c");
        ASSERT_SHOWN(t, "Character set CP437, your choice.");
        t.keys("Enter");
        ASSERT_SHOWN(t, "instructions");
        t.keys("n");
        ASSERT_SHOWN(t, "Quit");
        t.keys("Escape");
        ASSERT_SHOWN(t, "ssh-exit=0");
    }
    EXPECT_NE(server.log().find("terminal \"ansi\" 80x24, ANSI yes, UTF-8 from the locale C.UTF-8"),
              std::string::npos)
        << server.log();
    const auto saved = host::AccountStore(server.dir() / "karvel.db").find("Lou Locale");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->charset, "cp437");
    {
        Tmux t(fs::temp_directory_path(), command);
        ASSERT_SHOWN(t, "Character set CP437, your saved choice.");
        t.keys("Enter");
        ASSERT_SHOWN(t, "instructions");
        t.keys("n");
        ASSERT_SHOWN(t, "Quit");
        t.keys("Escape");
        ASSERT_SHOWN(t, "ssh-exit=0");
    }
}

TEST(SshClient, AKeyOnlyAskedAboutOpensNoAccount) {
    if (!haveClients()) GTEST_SKIP() << "ssh-keygen missing";
    ServeProcess server("ssh-probe", 4, "exempt_loopback = true", withSsh);
    makeCaller(server, "Vic Victim", "victim-pass-1");
    const fs::path key = server.dir() / "victim_key";
    ASSERT_EQ(shell("ssh-keygen -q -t ed25519 -N '' -f " + quoted(key.string())).status, 0);
    ASSERT_EQ(shell(std::string(KARVEL_BINARY) + " accounts --data " + quoted(server.dir().string()) +
                    " key 'Vic Victim' add < " + quoted(key.string() + ".pub"))
                  .status,
              0);
    // A libssh client that has only the public key: it asks whether the key would do for Vic
    // (it would), then logs in as "new".
    ssh_session client = ssh_new();
    const unsigned port = server.sshPort();
    const int quiet = SSH_LOG_NOLOG;
    ssh_options_set(client, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(client, SSH_OPTIONS_PORT, &port);
    ssh_options_set(client, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    ASSERT_EQ(ssh_connect(client), SSH_OK) << ssh_get_error(client);
    ssh_key publicKey = nullptr;
    ASSERT_EQ(ssh_pki_import_pubkey_file((key.string() + ".pub").c_str(), &publicKey), SSH_OK);
    EXPECT_EQ(ssh_userauth_try_publickey(client, "Vic Victim", publicKey), SSH_AUTH_SUCCESS);
    ssh_key_free(publicKey);
    ASSERT_EQ(ssh_userauth_password(client, "new", "anything"), SSH_AUTH_SUCCESS) << ssh_get_error(client);
    ssh_channel channel = ssh_channel_new(client);
    ASSERT_EQ(ssh_channel_open_session(channel), SSH_OK);
    ASSERT_EQ(ssh_channel_request_pty_size(channel, "xterm", 80, 24), SSH_OK);
    ASSERT_EQ(ssh_channel_request_shell(channel), SSH_OK);
    const std::string seen = readUntil(channel, "Your name:");
    ssh_channel_free(channel);
    ssh_disconnect(client);
    ssh_free(client);
    // The registration dialogue, not Vic's visit.
    EXPECT_NE(seen.find("Your name:"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("instructions"), std::string::npos) << seen;
    EXPECT_NE(server.log().find("SSH as \"new\" by password"), std::string::npos) << server.log();
    EXPECT_EQ(server.log().find("Vic Victim  Login"), std::string::npos) << server.log();
}

// A client that sends a 60,000-byte user name and, as "new", a 50,000-byte terminal type: the log
// quotes the first 64 bytes of each and says how long it was, and no line of the log is long.
TEST(SshClient, AHugeUserNameOrTerminalTypeIsCutInTheLog) {
    if (!haveClients()) GTEST_SKIP() << "ssh-keygen missing";
    ServeProcess server("ssh-huge", 4, "exempt_loopback = true", withSsh);
    const auto connect = [&] {
        ssh_session client = ssh_new();
        const unsigned port = server.sshPort();
        const int quiet = SSH_LOG_NOLOG;
        ssh_options_set(client, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(client, SSH_OPTIONS_PORT, &port);
        ssh_options_set(client, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
        return client;
    };
    const std::string user(60000, 'U'), term(50000, 'T');
    {
        ssh_session client = connect();
        ASSERT_EQ(ssh_connect(client), SSH_OK) << ssh_get_error(client);
        EXPECT_NE(ssh_userauth_password(client, user.c_str(), "not-the-password"), SSH_AUTH_SUCCESS);
        ssh_disconnect(client);
        ssh_free(client);
    }
    {
        ssh_session client = connect();
        ASSERT_EQ(ssh_connect(client), SSH_OK) << ssh_get_error(client);
        ASSERT_EQ(ssh_userauth_password(client, "new", "anything"), SSH_AUTH_SUCCESS)
            << ssh_get_error(client);
        ssh_channel channel = ssh_channel_new(client);
        ASSERT_EQ(ssh_channel_open_session(channel), SSH_OK);
        ASSERT_EQ(ssh_channel_request_pty_size(channel, term.c_str(), 80, 24), SSH_OK);
        ASSERT_EQ(ssh_channel_request_shell(channel), SSH_OK);
        const std::string seen = readUntil(channel, "Your name:");
        EXPECT_NE(seen.find("Your name:"), std::string::npos) << seen;
        ssh_channel_free(channel);
        ssh_disconnect(client);
        ssh_free(client);
    }
    const std::string log = server.log();
    EXPECT_NE(log.find(" as \"" + std::string(64, 'U') + "...(60000 bytes)\"\n"), std::string::npos)
        << log.substr(0, 2000);
    EXPECT_NE(log.find(", terminal \"" + std::string(64, 'T') + "...(50000 bytes)\" 80x24"),
              std::string::npos)
        << log.substr(0, 2000);
    for (const std::string& line : server.logLines()) EXPECT_LT(line.size(), 400u) << line.substr(0, 200);
}

TEST(SshClient, ThreeWrongPasswordsEndTheConnectionAndCountForTheAddress) {
    if (!haveClients()) GTEST_SKIP() << "tmux, ssh or sshpass missing";
    ServeProcess server("ssh-wrong", 4, "exempt_loopback = true", withSsh);
    makeCaller(server, "Wanda Wrong", "the-right-one");
    {
        // The client would ask five times; the server ends it after the third.
        Tmux t(fs::temp_directory_path(),
               sshCommand(server, "Wanda Wrong", "-o PubkeyAuthentication=no -o NumberOfPasswordPrompts=5") +
                   "; echo ssh-exit=$?; sleep 30");
        for (int attempt = 1; attempt <= 3; ++attempt) {
            ASSERT_TRUE(waitForCount(t, "'s password:", attempt)) << attempt << "\n" << t.screen();
            t.type("wrong-" + std::to_string(attempt));
            t.keys("Enter");
        }
        // The client asks a fourth time on its own; the server has hung up by then.
        ASSERT_TRUE(waitForCount(t, "'s password:", 4)) << t.screen();
        ASSERT_TRUE(waitUntil([&] {
            return server.log().find("too many failed passwords") != std::string::npos;
        })) << server.log();
        ASSERT_TRUE(waitUntil([&] { return server.nodes().empty(); })) << "the node process is still there";
        t.type("wrong-4");
        t.keys("Enter");
        ASSERT_TRUE(t.waitFor("ssh-exit=255")) << t.screen() << server.log();
    }
    const std::string log = server.log();
    int failed = 0;
    const std::regex failure("Failed SSH login from 127\\.0\\.0\\.1");
    for (std::sregex_iterator it(log.begin(), log.end(), failure), end; it != end; ++it) ++failed;
    EXPECT_EQ(failed, 3) << log;
    EXPECT_NE(log.find("ended before the terminal: too many failed passwords"), std::string::npos) << log;

    // The next call from the address, SSH or telnet alike, starts with the three on its count.
    {
        Tmux t(fs::temp_directory_path(),
               "sshpass -p the-right-one " + sshCommand(server, "Wanda Wrong", "-o PubkeyAuthentication=no") +
                   "; echo ssh-exit=$?; sleep 30");
        passCharsetQuestion(t);
        ASSERT_SHOWN(t, "instructions");
        t.keys("n");
        ASSERT_SHOWN(t, "Quit");
        t.keys("Escape");
        ASSERT_SHOWN(t, "ssh-exit=0");
    }
    EXPECT_NE(server.log().find("3 failed logins from this address lately"), std::string::npos)
        << server.log();
}

TEST(SshClient, CommandsSubsystemsAndShellsWithoutATerminalAreRefusedWithALine) {
    if (!haveClients()) GTEST_SKIP() << "ssh or sshpass missing";
    ServeProcess server("ssh-refuse", 4, "exempt_loopback = true", withSsh);
    makeCaller(server, "Rex Refused", "rex-pass-1");
    const std::string base =
        "timeout 30 sshpass -p rex-pass-1 ssh -F /dev/null -o StrictHostKeyChecking=no "
        "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o PubkeyAuthentication=no -p " +
        std::to_string(server.sshPort()) + " 'Rex Refused'@127.0.0.1 ";
    struct Case {
        const char* what;
        std::string arguments;
        const char* logged;
    };
    const Case cases[] = {
        {"a command", "-T 'ls /'", "refused: a command (exec \"ls /\")"},
        {"a command with a pty", "-tt 'cat /etc/passwd'", "refused: a command (exec \"cat /etc/passwd\")"},
        {"a subsystem", "-T -s sftp", "refused: a subsystem (sftp)"},
        {"a shell without a pty", "-T", "refused: a shell without a terminal (no pty request)"},
    };
    for (const auto& c : cases) {
        const auto result = shell(base + c.arguments + " < /dev/null 2>&1");
        EXPECT_NE(result.status, 0) << c.what;
        EXPECT_NE(result.output.find("This system gives its callers a terminal, and nothing else."),
                  std::string::npos)
            << c.what << ": " << result.output;
        EXPECT_NE(server.log().find(c.logged), std::string::npos) << c.what << "\n" << server.log();
    }
    EXPECT_EQ(server.log().find("Login from"), std::string::npos) << "no visit began:\n" << server.log();
    EXPECT_TRUE(nodeRecordsEmpty(server));
}

TEST(SshClient, ForwardingIsRefusedAndTheVisitGoesOn) {
    if (!haveClients()) GTEST_SKIP() << "tmux, ssh or sshpass missing";
    ServeProcess server("ssh-forward", 4, "exempt_loopback = true", withSsh);
    makeCaller(server, "Fern Forward", "fern-pass-1");
    // A free port for the client's end of the local forward.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof any;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &length);
    const int localPort = ntohs(any.sin_port);
    ::close(probe);
    Tmux t(fs::temp_directory_path(),
           "sshpass -p fern-pass-1 " +
               sshCommand(server, "Fern Forward",
                          "-o PubkeyAuthentication=no -o ExitOnForwardFailure=no -L 127.0.0.1:" +
                              std::to_string(localPort) + ":127.0.0.1:" + std::to_string(server.port()) +
                              " -R 127.0.0.1:0:127.0.0.1:9") +
               "; echo ssh-exit=$?; sleep 30");
    passCharsetQuestion(t);
    ASSERT_SHOWN(t, "instructions");
    // Through the forward the telnet port would answer at once; the server opens no such channel.
    const int through = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(localPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(through, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    char byte = 0;
    timeval wait{20, 0};
    ::setsockopt(through, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    EXPECT_EQ(::recv(through, &byte, 1, 0), 0) << "the forwarded connection carried data";
    ::close(through);
    EXPECT_TRUE(waitUntil([&] {
        return server.log().find("refused: port forwarding (a direct-tcpip channel)") != std::string::npos;
    })) << server.log();
    EXPECT_NE(server.log().find("refused: remote port forwarding (tcpip-forward)"), std::string::npos)
        << server.log();
    // The caller's own terminal is untouched by all this.
    t.keys("n");
    ASSERT_SHOWN(t, "Quit");
    t.keys("Escape");
    ASSERT_SHOWN(t, "ssh-exit=0");
}

TEST(SshClient, AShutdownSaysGoodbyeToAnSshCallerAndEndsTheVisit) {
    if (!haveClients()) GTEST_SKIP() << "tmux, ssh or sshpass missing";
    ServeProcess server("ssh-shutdown", 4, "exempt_loopback = true", withSsh);
    makeCaller(server, "Gus Goodbye", "gus-pass-1");
    Tmux t(fs::temp_directory_path(), "sshpass -p gus-pass-1 " +
                                          sshCommand(server, "Gus Goodbye", "-o PubkeyAuthentication=no") +
                                          "; echo ssh-exit=$?; sleep 30");
    passCharsetQuestion(t);
    ASSERT_SHOWN(t, "instructions");
    t.keys("n");
    ASSERT_SHOWN(t, "Quit");
    server.signal(SIGTERM);
    ASSERT_TRUE(t.waitFor("The system is going down. Goodbye.")) << t.screen() << server.log();
    ASSERT_TRUE(t.waitFor("ssh-exit=0")) << t.screen() << server.log();
    EXPECT_EQ(server.wait(15000) & 0xFFFF, 0);
    EXPECT_NE(server.log().find("Gus Goodbye  visit ended: the system is going down"), std::string::npos)
        << server.log();
    EXPECT_NE(server.log().find("server stopped"), std::string::npos);
    EXPECT_EQ(server.log().find("node process"), std::string::npos) << "a node ended abnormally";
    EXPECT_TRUE(nodeRecordsEmpty(server));
}

// A socket to the server's SSH port from 127.0.0.1.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ? fd : -1;
}

// Reads until the server closes the line (true) or 60 s pass (false).
bool closedByServer(int fd) {
    timeval wait{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
    }
}

TEST(SshClient, AClientStallingInTheKeyExchangeOrTheAuthenticationIsDropped) {
    ServeProcess server("ssh-stall", 4, "login_seconds = 10\nexempt_loopback = true", withSsh);
    // One stops at the password prompt (the key exchange done), one says nothing at all, and one
    // sends its banner and stops in the middle of the key exchange.
    std::unique_ptr<Tmux> atPrompt;
    if (haveClients()) {
        atPrompt = std::make_unique<Tmux>(
            fs::temp_directory_path(),
            sshCommand(server, "Sid Stall", "-o PubkeyAuthentication=no") + "; sleep 60");
        ASSERT_TRUE(atPrompt->waitFor("'s password:")) << atPrompt->screen();
    }
    const int silent = connectTo(server.sshPort());
    const int halfway = connectTo(server.sshPort());
    ASSERT_GE(silent, 0);
    ASSERT_GE(halfway, 0);
    const std::string banner = "SSH-2.0-Stalling_0.1\r\n";
    ASSERT_EQ(::send(halfway, banner.data(), banner.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(banner.size()));
    EXPECT_TRUE(closedByServer(silent));
    EXPECT_TRUE(closedByServer(halfway));
    ::close(silent);
    ::close(halfway);
    const int stalled = atPrompt ? 3 : 2;
    EXPECT_TRUE(waitUntil([&] {
        return occurrences(server.log(), "by SSH ended before the terminal: the login took too long") ==
               stalled;
    })) << server.log();
    EXPECT_TRUE(waitUntil([&] { return server.nodes().empty(); }));
}

TEST(SshClient, HostKeyIsMadeOnceWithModeSixHundredAndKeptAcrossARestart) {
    if (!haveClients()) GTEST_SKIP() << "ssh-keygen missing";
    ServeProcess server("ssh-hostkey", 4, "exempt_loopback = true", withSsh);
    const fs::path file = server.dir() / host::hostKeyFileName;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string bytes = fileText(file);
    // The fingerprint the server tells is the one OpenSSH computes from the file.
    const auto computed = shell("ssh-keygen -lf " + quoted(file.string()));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(computed.output, m, std::regex("SHA256:[A-Za-z0-9+/]+")))
        << computed.output;
    const std::string fingerprint = m[0];
    EXPECT_NE(server.output.find("SSH host key " + file.string() + " (new), fingerprint " + fingerprint),
              std::string::npos)
        << server.output;
    EXPECT_NE(server.log().find("made: " + fingerprint), std::string::npos) << server.log();

    server.restart();
    ASSERT_NE(server.sshPort(), 0) << server.output;
    EXPECT_EQ(fileText(file), bytes) << "the host key was replaced";
    EXPECT_NE(server.output.find("SSH host key " + file.string() + ", fingerprint " + fingerprint),
              std::string::npos)
        << server.output;
    // A client that saw the key before still trusts the server after the restart.
    const fs::path knownHosts = server.dir() / "known_hosts";
    const std::string keyscan = shell("ssh-keygen -yf " + quoted(file.string())).output;
    writeFile(knownHosts, "[127.0.0.1]:" + std::to_string(server.sshPort()) + " " + keyscan);
    const auto result =
        shell("timeout 20 ssh -F /dev/null -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" +
              quoted(knownHosts.string()) + " -o BatchMode=yes -p " + std::to_string(server.sshPort()) +
              " nobody@127.0.0.1 < /dev/null 2>&1");
    EXPECT_NE(result.output.find("Permission denied"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << result.output;

    const auto help =
        shell(std::string(KARVEL_BINARY) + " serve --data " + quoted(server.dir().string()) + " --help");
    EXPECT_NE(help.output.find(file.string()), std::string::npos) << help.output;
    EXPECT_NE(help.output.find("Its fingerprint: " + fingerprint), std::string::npos) << help.output;
}

TEST(SshClient, ADamagedHostKeyStopsTheServerWithOneMessageAndIsLeftAlone) {
    const fs::path dir = fs::temp_directory_path() / ("karvel-ssh-damaged-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeConfig(dir, 4);
    const fs::path file = dir / host::hostKeyFileName;
    struct Case {
        const char* what;
        std::string content;
        unsigned mode;
        const char* says;
    };
    const Case cases[] = {
        {"not a key", "garbage\n", 0600, "is damaged"},
        {"cut short", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\n", 0600,
         "is damaged"},
        {"open to others", "whatever\n", 0644, "is open to other users (mode 0644)"},
        {"unreadable", "whatever\n", 0000, "cannot be opened"},
    };
    for (const auto& c : cases) {
        if (c.mode == 0000 && ::geteuid() == 0) continue;  // root reads any file
        fs::remove(file);
        writeFile(file, c.content);
        ::chmod(file.c_str(), c.mode);
        const auto result = shell("timeout 20 " + std::string(KARVEL_BINARY) + " serve --data " +
                                  quoted(dir.string()) + " --listen 127.0.0.1:0 --ssh 127.0.0.1:0 2>&1");
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.output;
        EXPECT_NE(result.output.find("karvel: " + file.string() + ": " + c.says), std::string::npos)
            << c.what << ": " << result.output;
        EXPECT_EQ(result.output.find("listening"), std::string::npos) << c.what;
        ::chmod(file.c_str(), 0600);
        EXPECT_EQ(fileText(file), c.content) << c.what << ": the file was touched";
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace karvel::test
