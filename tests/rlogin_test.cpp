// Linked BBSes over rlogin against karvel serve, with a small rlogin client of our own on loopback
// addresses (127.0.0.1 and 127.0.0.3 trusted under two tags, 127.0.0.2 not): a caller plays a
// hand as [TAG]name, the same name from the other tag is another caller, and untrusted addresses,
// foreign tags and malformed handshakes are refused with one line (after the error byte) and no
// account made, read whole by Debian's BSD rlogin too; a shutdown ends a linked caller's visit,
// logged under their tag.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

#include "data/account_store.h"
#include "server/rlogin_node.h"
#include "support/screen_model.h"
#include "support/serve_process.h"
#include "support/shell.h"

namespace karvel::test {
namespace {

using Clock = std::chrono::steady_clock;

// The rlogin client: a socket from a chosen loopback address, the bytes as they came, and a CP437
// screen that answers cursor-position requests as a BBS terminal does.
class RloginClient {
  public:
    RloginClient(const std::string& from, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            throw std::runtime_error("cannot connect from " + from);
    }
    ~RloginClient() { ::close(fd_); }
    RloginClient(const RloginClient&) = delete;
    RloginClient& operator=(const RloginClient&) = delete;

    void send(std::string_view bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // Reads for up to ms; false once the server closed the line.
    bool pump(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return !closed;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed = true;
            return false;
        }
        const std::string chunk(buffer, static_cast<std::size_t>(n));
        wire += chunk;
        // Everything after the handshake's answer goes to the screen, up to each cursor request.
        std::string_view rest(chunk);
        if (!answered_ && !rest.empty()) {
            answered_ = true;
            if (rest.front() != '\0') return true;  // a refusal: a line, not a session
            rest.remove_prefix(1);
        }
        for (auto at = rest.find("\x1b[6n"); at != std::string_view::npos; at = rest.find("\x1b[6n")) {
            screen.feedCp437(rest.substr(0, at));
            rest.remove_prefix(at + 4);
            send("\x1b[" + std::to_string(screen.cursorRow()) + ";" + std::to_string(screen.cursorCol()) +
                 "R");
        }
        screen.feedCp437(rest);
        return true;
    }

    // Waits until `text` arrived since the last mark (escape sequences left out).
    bool waitFor(const std::string& text, int ms = 15000) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (plainSinceMark().find(text) == std::string::npos) {
            if (Clock::now() > until || !pump(100)) return plainSinceMark().find(text) != std::string::npos;
        }
        mark_ = wire.size();
        return true;
    }
    bool waitForClose(int ms = 15000) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!closed && Clock::now() < until) pump(100);
        return closed;
    }
    std::string plainSinceMark() const {
        return std::regex_replace(wire.substr(mark_), std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
    }

    ScreenModel screen;
    std::string wire;
    bool closed = false;

  private:
    int fd_ = -1;
    bool answered_ = false;
    std::size_t mark_ = 0;
};

std::string hello(const std::string& serverUser, const std::string& terminal = "ansi-bbs/38400",
                  const std::string& clientUser = "") {
    return std::string(1, '\0') + clientUser + '\0' + serverUser + '\0' + terminal + '\0';
}

// karvel serve with rlogin on, trusting 127.0.0.1 as ALPHA and the network 127.0.0.3/32 as BETA.
class Rlogin : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<ServeProcess>(
            ::testing::UnitTest::GetInstance()->current_test_info()->name(), 4, "exempt_loopback = true",
            std::vector<std::string>{"--rlogin", "127.0.0.1:0"});
        std::ofstream(server->dir() / "karvel.toml", std::ios::app)
            << "\n[[trusted_bbs]]\naddress = \"127.0.0.1\"\ntag = \"ALPHA\"\n"
            << "\n[[trusted_bbs]]\nnetwork = \"127.0.0.3/32\"\ntag = \"BETA\"\n";
        server->restart();
        ASSERT_NE(server->rloginPort(), 0) << server->output;
    }
    std::vector<host::CallerRecord> callers() const {
        return host::AccountStore(server->dir() / "karvel.db").list();
    }

    std::unique_ptr<ServeProcess> server;
};

// From the title screen to the menu and straight out again.
void visitAndLeave(RloginClient& client) {
    ASSERT_TRUE(client.waitFor("instructions")) << client.plainSinceMark();
    client.send("n");
    ASSERT_TRUE(client.waitFor("Quit")) << client.plainSinceMark();
    client.send("\x1b");
    ASSERT_TRUE(client.waitForClose()) << client.plainSinceMark();
}

TEST_F(Rlogin, ATrustedBbsCallerPlaysAHandAsTagAndName) {
    RloginClient client("127.0.0.1", server->rloginPort());
    client.send(hello("[ALPHA]Rita Remote", "ansi-bbs/38400", "Rita Remote"));
    ASSERT_TRUE(client.waitFor("instructions")) << client.wire;
    EXPECT_EQ(client.wire.front(), '\0') << "the handshake's answer comes first";
    client.send("n");
    ASSERT_TRUE(client.waitFor("Quit"));
    client.send("\r");  // Time
    ASSERT_TRUE(client.waitFor("gamble?")) << client.plainSinceMark();
    client.send("2\r");
    ASSERT_TRUE(client.waitFor("wish to hold."));
    client.send("\x1b[D\r");
    ASSERT_TRUE(client.waitFor("play again")) << client.plainSinceMark();
    // The terminal type ansi-bbs means CP437: the table's frame is drawn in CP437 box bytes.
    EXPECT_EQ(client.screen.glyph(1, 5), U'┌') << client.screen.dump();
    EXPECT_NE(client.wire.find("\xDA"), std::string::npos);
    client.send("n");
    ASSERT_TRUE(client.waitForClose());

    const std::string log = server->log();
    EXPECT_TRUE(
        std::regex_search(log, std::regex("\\[ALPHA\\]Rita Remote  call from 127\\.0\\.0\\.1:[0-9]+: rlogin "
                                          "from BBS ALPHA as \"\\[ALPHA\\]Rita Remote\" \\(new caller\\), "
                                          "terminal \"ansi-bbs/38400\", ANSI yes, CP437")))
        << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex("\\[ALPHA\\]Rita Remote  Karvel 1.1 : User (loses 2|wins [0-9]+) Min")))
        << log;
    const auto all = callers();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "Rita Remote");
    EXPECT_EQ(all[0].origin, "ALPHA");
    EXPECT_FALSE(all[0].passwordHash.has_value()) << "a linked caller has no password";
    const auto hands = host::AccountStore(server->dir() / "karvel.db").hands();
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_EQ(hands[0].wayIn, "rlogin");
    EXPECT_EQ(hands[0].origin, "ALPHA");
    EXPECT_EQ(server->nodeFile().find_first_not_of('\0'), std::string::npos)
        << "a node record was left behind";
    EXPECT_EQ(log.find("node process"), std::string::npos) << "a node ended abnormally";
}

TEST_F(Rlogin, TheSameNameFromAnotherTagIsAnotherCallerAndAForeignTagIsRefused) {
    {
        RloginClient client("127.0.0.1", server->rloginPort());
        client.send(hello("[ALPHA]Sam Same"));
        visitAndLeave(client);
    }
    {
        // BETA's BBS sends the plain name; the address says whose caller it is.
        RloginClient client("127.0.0.3", server->rloginPort());
        client.send(hello("Sam Same", "xterm"));
        visitAndLeave(client);
    }
    {
        // A name tagged for BETA from ALPHA's address opens nobody's account.
        RloginClient client("127.0.0.1", server->rloginPort());
        client.send(hello("[BETA]Sam Same"));
        ASSERT_TRUE(client.waitForClose());
        EXPECT_EQ(client.wire, "\x01The name's tag [BETA] is not this BBS's; the call is refused.\r\n");
    }
    const auto all = callers();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].origin, "ALPHA");
    EXPECT_EQ(all[1].origin, "BETA");
    EXPECT_EQ(all[0].name, "Sam Same");
    EXPECT_EQ(all[1].name, "Sam Same");
    EXPECT_NE(server->log().find("rlogin call from 127.0.0.1"), std::string::npos);
    EXPECT_NE(server->log().find("carries the tag [BETA], but the address is ALPHA's"), std::string::npos)
        << server->log();
    // Each visit was logged under its own caller key.
    EXPECT_NE(server->log().find("[BETA]Sam Same  call from 127.0.0.3"), std::string::npos) << server->log();
}

TEST_F(Rlogin, ALinkedCallerIsToldTheSystemIsGoingDownAndTheLogNamesThemByTag) {
    RloginClient client("127.0.0.1", server->rloginPort());
    client.send(hello("[ALPHA]Gail Going"));
    ASSERT_TRUE(client.waitFor("instructions")) << client.plainSinceMark();
    client.send("n");
    ASSERT_TRUE(client.waitFor("Quit")) << client.plainSinceMark();
    server->signal(SIGTERM);
    EXPECT_TRUE(client.waitFor("The system is going down. Goodbye.")) << client.plainSinceMark();
    EXPECT_TRUE(client.waitForClose());
    EXPECT_NE(server->wait(15000), -1);
    EXPECT_NE(server->log().find("[ALPHA]Gail Going  visit ended: the system is going down"),
              std::string::npos)
        << server->log();
}

TEST_F(Rlogin, AnUntrustedAddressGetsOneLineAndNothingIsWritten) {
    RloginClient client("127.0.0.2", server->rloginPort());
    client.send(hello("[ALPHA]Mallory"));
    ASSERT_TRUE(client.waitForClose());
    EXPECT_EQ(client.wire, "\x01" + std::string(host::rloginUntrustedText));
    EXPECT_TRUE(callers().empty());
    EXPECT_NE(server->log().find("rlogin call from 127.0.0.2:"), std::string::npos) << server->log();
    EXPECT_NE(server->log().find("refused: the address is not a trusted BBS's"), std::string::npos);
}

TEST_F(Rlogin, MalformedHandshakesAreRefusedWithOneLineAndNoAccount) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* logged;
        const char* line;
    };
    const std::string malformed = "\x01The rlogin handshake was malformed; the call is refused.\r\n";
    const Case cases[] = {
        {"telnet-like text", "hello\r\n", "does not start with the rlogin handshake's NUL", nullptr},
        {"no NULs within 1 KiB", std::string(1, '\0') + std::string(1100, 'a'), "within the first 1024 bytes",
         nullptr},
        {"an over-long name", hello(std::string(65, 'a')), "longer than 64 bytes", nullptr},
        {"a control byte in the name", hello("Bad\x07Name"), "control bytes", nullptr},
        {"no name", hello(""), "names no user", nullptr},
        {"a tag and no name", hello("[ALPHA]"), "the name \"\"",
         "\x01"
         "A name has "},
    };
    for (const auto& c : cases) {
        RloginClient client("127.0.0.1", server->rloginPort());
        client.send(c.bytes);
        ASSERT_TRUE(client.waitForClose()) << c.what;
        if (c.line == nullptr)
            EXPECT_EQ(client.wire, malformed) << c.what;
        else
            EXPECT_EQ(client.wire.rfind(c.line, 0), 0u) << c.what << ": " << client.wire;
        EXPECT_EQ(client.wire.find(".;"), std::string::npos) << client.wire;
        EXPECT_EQ(std::count(client.wire.begin(), client.wire.end(), '\n'), 1) << c.what;
        EXPECT_NE(server->log().find(c.logged), std::string::npos) << c.what << "\n" << server->log();
    }
    EXPECT_TRUE(callers().empty());
    EXPECT_EQ(server->log().find("node process"), std::string::npos) << "a node ended abnormally";
}

// Debian's BSD rlogin (netkit, from rsh-client) against an address the server does not trust: the
// client reads the first byte as its answer and prints the error text after it, so the caller
// reads the whole refusal on standard error; and a refusal that came before the client's
// handshake was read still arrives whole, not cut by a reset.
TEST(RloginClientProgram, ReadsTheWholeRefusalOfAnUntrustedAddress) {
    if (::access("/usr/bin/rlogin", X_OK) != 0) FAIL() << "no /usr/bin/rlogin: run scripts/install-deps";
    if (::geteuid() != 0) GTEST_SKIP() << "BSD rlogin binds a reserved port, which only root may";
    // Only 127.0.0.3 is trusted: the client's 127.0.0.1 is not.
    ServeProcess server("RloginClientProgram", 2, "exempt_loopback = true",
                        std::vector<std::string>{"--rlogin", "127.0.0.1:0"});
    std::ofstream(server.dir() / "karvel.toml", std::ios::app)
        << "\n[[trusted_bbs]]\nnetwork = \"127.0.0.3/32\"\ntag = \"BETA\"\n";
    server.restart();
    ASSERT_NE(server.rloginPort(), 0) << server.output;
    for (const char* user : {"mallory", "another"}) {
        const ShellResult result =
            shell("timeout 20 /usr/bin/rlogin -p " + std::to_string(server.rloginPort()) + " -l " + user +
                  " 127.0.0.1 </dev/null 2>&1");
        EXPECT_EQ(result.output, std::string(host::rloginUntrustedText)) << user;
        EXPECT_NE(result.status, 0) << "rlogin took the refusal for a session";
        EXPECT_NE(result.status, 124) << "rlogin was still waiting after 20 s";
    }
    EXPECT_NE(server.log().find("refused: the address is not a trusted BBS's"), std::string::npos)
        << server.log();
}

}  // namespace
}  // namespace karvel::test
