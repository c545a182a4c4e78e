// karvel serve --web without a browser: the real binary, a Beast WebSocket client on loopback as
// the page, the page's files over plain HTTP, and the checks the parent makes before a node starts;
// then the connection's own limits in-process, and the pure pieces (Origin, forwarded address,
// the page's responses).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>

#include "data/account_store.h"
#include "server/web_node.h"
#include "session/websocket_connection.h"
#include "support/caller_script.h"
#include "support/http_get.h"
#include "support/process_stats.h"
#include "support/serve_process.h"
#include "support/shell.h"
#include "support/telnet_client.h"
#include "support/tmux_session.h"
#include "support/waiting.h"
#include "support/websocket_client.h"

namespace karvel::test {
namespace {

using namespace std::chrono_literals;

int glyphsOnRow(const ScreenModel& screen, int row, char32_t glyph) {
    int n = 0;
    for (int col = 1; col <= 80; ++col) n += screen.glyph(col, row) == glyph;
    return n;
}

// A server with the web page on a free loopback port.
struct WebServer {
    explicit WebServer(const std::string& tag, int nodes = 4, const std::string& more = "",
                       std::vector<std::string> arguments = {})
        : server(tag, nodes, "web_listen = \"127.0.0.1:0\"\nexempt_loopback = true\n" + more,
                 std::move(arguments)) {
        std::smatch m;
        if (std::regex_search(server.output, m, std::regex("web page on http://127\\.0\\.0\\.1:([0-9]+)/")))
            port = static_cast<std::uint16_t>(std::stoi(m[1]));
    }
    ServeProcess server;
    std::uint16_t port = 0;
};

// A socket to the web page from one loopback address ("127.0.0.2"), its receive buffer as small
// as the system allows when `smallBuffer`; -1 when it cannot connect.
int callFrom(const char* from, std::uint16_t port, bool smallBuffer = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (smallBuffer) {
        const int size = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendText(int fd, std::string_view text) {
    [[maybe_unused]] auto sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// The bytes TCP holds for connections to or from `port` on this machine: unsent or unacknowledged
// on the server's side, arrived but unread on the callers' side.
long long queuedBytes(std::uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    long long total = 0;
    while (std::getline(in, line)) {
        unsigned slot, localAddr, localPort, remoteAddr, remotePort, state;
        unsigned long tx, rx;
        if (std::sscanf(line.c_str(), " %u: %x:%x %x:%x %x %lx:%lx", &slot, &localAddr, &localPort,
                        &remoteAddr, &remotePort, &state, &tx, &rx) != 8 ||
            state == 0x0A)  // a listener's queue counts calls, not bytes
            continue;
        if (localPort == port) total += static_cast<long long>(tx);
        if (remotePort == port) total += static_cast<long long>(rx);
    }
    return total;
}

std::optional<host::CallerRecord> caller(const ServeProcess& server, const std::string& name) {
    host::AccountStore store(server.dir() / "karvel.db");
    return store.find(name);
}

TEST(Web, APageRegistersAndPlaysAKbHandInUtf8) {
    WebServer web(testName());
    ASSERT_NE(web.port, 0) << web.server.output;
    WebSocketClient client(web.port);
    ASSERT_FALSE(client.closed()) << client.closeReason;
    WebCallerScript script(client);
    ASSERT_TRUE(script.registerAs("Wanda Web", "wanda-password")) << script.failure;
    ASSERT_TRUE(script.toMenu()) << script.failure;
    ASSERT_TRUE(script.playHand(1, "50")) << script.failure;

    // The table as the page's terminal shows it: box glyphs of the table and the cards, the
    // status line, the button bar.
    EXPECT_EQ(client.screen.glyph(1, 5), U'┌') << client.screen.dump();
    EXPECT_EQ(glyphsOnRow(client.screen, 6, U'┌'), 6);
    EXPECT_NE(client.screen.rowText(15).find("▌DEAL▐"), std::string::npos);
    ASSERT_TRUE(script.playAgain(false)) << script.failure;

    // UTF-8 in binary messages: the box corner as its three UTF-8 bytes, never the CP437 byte.
    EXPECT_NE(client.data.find("\xE2\x94\x8C"), std::string::npos);
    EXPECT_EQ(client.data.find('\xDA'), std::string::npos);
    EXPECT_GT(client.binaryMessages, 0);
    EXPECT_EQ(client.textMessages, 0);

    const std::string log = web.server.log();
    EXPECT_NE(log.find("web page, ANSI yes, UTF-8"), std::string::npos) << log;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(log, m, std::regex("Wanda Web  Karvel 1.1 : User (loses 50 Kb|wins ([0-9]+) Kb)")))
        << log;
    const int net = m[2].matched ? 50 - std::stoi(m[2]) : 50;
    EXPECT_EQ(caller(web.server, "Wanda Web")->account.kbCounter, net);
    EXPECT_TRUE(eventually([&] { return web.server.nodes().empty() && allZero(web.server.nodeFile()); }));
}

TEST(Web, APageDroppedDuringTheDealIsChargedOnceAndLeavesNoRecord) {
    WebServer web(testName());
    auto client = std::make_unique<WebSocketClient>(web.port);
    WebCallerScript script(*client);
    ASSERT_TRUE(script.registerAs("Dora", "dora-password")) << script.failure;
    ASSERT_TRUE(script.toMenu()) << script.failure;
    client->mark();
    client->type("6\r");
    ASSERT_TRUE(client->waitFor("gamble?")) << client->plainSinceMark();
    client->type("50\r");
    ASSERT_TRUE(eventually([&] {
        client->pump(20);
        return glyphsOnRow(client->screen, 6, U'┌') >= 1;
    }));
    EXPECT_FALSE(allZero(web.server.nodeFile()));  // the visit is on record while it lasts
    client->hangUp();
    ASSERT_TRUE(eventually([&] { return web.server.nodes().empty(); }));
    EXPECT_EQ(caller(web.server, "Dora")->account.kbCounter, 50);
    EXPECT_TRUE(allZero(web.server.nodeFile()));
    EXPECT_EQ(countIn(web.server.log(), "lost; visit ended"), 1) << web.server.log();
    // After the visit the log says how the page's connection ended.
    EXPECT_EQ(countIn(web.server.log(), "Dora  web connection ended: "), 1) << web.server.log();
    // The account is free for its next call.
    WebSocketClient again(web.port);
    WebCallerScript next(again);
    EXPECT_TRUE(next.logIn("Dora", "dora-password") && next.toMenu()) << next.failure;
}

TEST(Web, TheUpgradeIsRefusedUnlessItsOriginIsThePagesOrListed) {
    WebServer web(testName(), 4, "web_origins = [\"https://bbs.example.org\"]\n");
    const std::string own = "http://127.0.0.1:" + std::to_string(web.port);
    struct Case {
        std::string origin;
        bool allowed;
    };
    const Case cases[] = {
        {own, true},
        {"https://bbs.example.org", true},
        {"http://evil.example", false},
        {"https://bbs.example.org.evil.example", false},
        {"http://127.0.0.1:1", false},
        {"null", false},
    };
    for (const Case& c : cases) {
        WebSocketClient client(web.port, {.origin = c.origin});
        EXPECT_EQ(client.closed(), !c.allowed) << c.origin;
        EXPECT_EQ(client.refusedStatus, c.allowed ? 0 : 403) << c.origin;
        if (c.allowed) {
            EXPECT_TRUE(client.waitFor("Your name: ")) << c.origin;
        }
    }
    EXPECT_NE(web.server.log().find("origin \"http://evil.example\" is not allowed"), std::string::npos)
        << web.server.log();
    // A refused page never got a node: the two allowed calls took nodes 1 and 2 only.
    EXPECT_EQ(countIn(web.server.log(), "web page, ANSI yes"), 2) << web.server.log();
}

TEST(Web, AMessageOver4KiBEndsTheCallButOneOf4KiBDoesNot) {
    WebServer web(testName());
    WebSocketClient client(web.port);
    ASSERT_TRUE(client.waitFor("Your name: "));
    ASSERT_TRUE(client.sendMessage(std::string(4096, 'a')));
    // Still there: the server answers the next key.
    client.mark();
    client.type("\x08");
    for (int i = 0; i < 20 && client.pump(50);) ++i;
    EXPECT_FALSE(client.closed()) << client.closeReason;
    client.sendMessage(std::string(4097, 'b'));
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(eventually([&] {
        return web.server.log().find("a message over 4096 bytes") != std::string::npos;
    })) << web.server.log();
    EXPECT_TRUE(eventually([&] { return web.server.nodes().empty(); }));
}

TEST(Web, MoreThanAHundredFramesInASecondEndTheCall) {
    WebServer web(testName());
    WebSocketClient client(web.port);
    ASSERT_TRUE(client.waitFor("Your name: "));
    for (int i = 0; i < 150 && client.sendMessage("x"); ++i) {
    }
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(eventually([&] {
        return web.server.log().find("more than 100 frames in a second") != std::string::npos;
    })) << web.server.log();
}

// Pings are frames like any other: a flood of them is not answered for ever but ends the call.
TEST(Web, APingFloodEndsTheCall) {
    WebServer web(testName());
    WebSocketClient client(web.port);
    ASSERT_TRUE(client.waitFor("Your name: "));
    int sent = 0;
    while (sent < 5000 && client.ping()) ++sent;
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(eventually([&] {
        return web.server.log().find("more than 100 frames in a second") != std::string::npos;
    })) << web.server.log();
    EXPECT_TRUE(eventually([&] { return web.server.nodes().empty(); }));
}

TEST(Web, TelnetAndWebCallersShareTheNodeNumbers) {
    WebServer web(testName(), 3);
    TelnetClient telnet(web.server.port());
    WebSocketClient first(web.port);
    WebSocketClient second(web.port);
    const std::regex banner("on Karvel BBS, node ([0-9]+)\\.");
    std::set<int> nodes;
    auto nodeOf = [&](auto& client) {
        EXPECT_TRUE(client.waitFor("Your name: ")) << client.plainSinceMark();
        std::smatch m;
        const std::string plain = client.plainSinceMark();
        if (std::regex_search(plain, m, banner)) nodes.insert(std::stoi(m[1]));
    };
    nodeOf(telnet);
    nodeOf(first);
    nodeOf(second);
    EXPECT_EQ(nodes, (std::set<int>{1, 2, 3}));
    // All three nodes are taken: a fourth page is turned away before any node starts.
    WebSocketClient fourth(web.port);
    EXPECT_TRUE(fourth.closed());
    EXPECT_EQ(fourth.refusedStatus, 503);
    // The parent logs it just after the answer went out.
    EXPECT_TRUE(eventually([&] {
        return std::regex_search(
            web.server.log(),
            std::regex("caller from 127\\.0\\.0\\.1:[0-9]+ turned away: all 3 nodes are busy"));
    })) << web.server.log();
    // A node given back is free for the next web caller.
    first.hangUp();
    ASSERT_TRUE(eventually([&] { return web.server.nodes().size() == 2; }));
    WebSocketClient fifth(web.port);
    EXPECT_TRUE(fifth.waitFor("Your name: "));
}

TEST(Web, TelnetSshAndWebCallersAtOnceHaveThreeDifferentNodes) {
    WebServer web(testName(), 3, "", {"--ssh", "127.0.0.1:0"});
    ASSERT_NE(web.server.sshPort(), 0) << web.server.output;
    const std::regex banner("on Karvel BBS, node ([0-9]+)\\.");
    std::set<int> nodes;
    std::smatch m;
    TelnetClient telnet(web.server.port());
    ASSERT_TRUE(telnet.waitFor("Your name: "));
    std::string plain = telnet.plainSinceMark();
    if (std::regex_search(plain, m, banner)) nodes.insert(std::stoi(m[1]));
    Tmux ssh(std::filesystem::temp_directory_path(),
             "sshpass -p anything ssh -F /dev/null -tt -o StrictHostKeyChecking=no -o "
             "UserKnownHostsFile=/dev/null "
             "-o LogLevel=ERROR -o IdentitiesOnly=yes -o IdentityAgent=none -p " +
                 std::to_string(web.server.sshPort()) + " new@127.0.0.1; sleep 30");
    ASSERT_TRUE(ssh.waitFor("Your name:")) << ssh.screen();
    const std::string screen = ssh.screen();
    if (std::regex_search(screen, m, banner)) nodes.insert(std::stoi(m[1]));
    WebSocketClient page(web.port);
    ASSERT_TRUE(page.waitFor("Your name: "));
    plain = page.plainSinceMark();
    if (std::regex_search(plain, m, banner)) nodes.insert(std::stoi(m[1]));
    EXPECT_EQ(nodes, (std::set<int>{1, 2, 3})) << web.server.log();
}

TEST(Web, ThePageIsServedWithTheSystemNameAndNothingElseOfTheFolder) {
    WebServer web(testName(), 4, "name = \"The <Cellar> BBS\"\n");
    const std::string page = httpGet(web.port, "/");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page.substr(0, 200);
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(page.find("<title>The &lt;Cellar&gt; BBS</title>"), std::string::npos);
    EXPECT_NE(page.find("telnet 127.0.0.1 " + std::to_string(web.server.port())), std::string::npos);
    const std::string script = httpGet(web.port, "/xterm.js");
    EXPECT_TRUE(script.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_GT(script.size(), 100'000u);  // the whole terminal, not an error text
    for (const std::string target : {"/karvel.toml", "/../karvel.toml", "/web/index.html", "/ws"})
        EXPECT_TRUE(httpGet(web.port, target).starts_with("HTTP/1.1 404")) << target;
    // A request that never finishes does not hold up the others.
    const int slow = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(web.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    [[maybe_unused]] auto sent = ::send(slow, "GET / HTTP/1.1\r\nHo", 18, MSG_NOSIGNAL);
    EXPECT_TRUE(httpGet(web.port, "/xterm.css").starts_with("HTTP/1.1 200 OK\r\n"));
    WebSocketClient client(web.port);
    EXPECT_TRUE(client.waitFor("Your name: "));
    ::close(slow);
}

// One address that holds 64 requests half sent gets its share of them, no more: another address
// still loads the page and opens the WebSocket. The held ones are let go once their time is up.
TEST(Web, SixtyFourHeldRequestsFromOneAddressLeaveThePageToAnother) {
    WebServer web(testName());
    ASSERT_NE(web.port, 0) << web.server.output;
    std::vector<int> held;
    for (int i = 0; i < 64; ++i) {
        const int fd = callFrom("127.0.0.2", web.port);
        ASSERT_GE(fd, 0);
        sendText(fd, "GET / HTTP/1.1\r\n");
        held.push_back(fd);
    }
    // The calls are taken in turn: the 64 first, then these.
    EXPECT_TRUE(httpGet(web.port, "/").starts_with("HTTP/1.1 200 OK\r\n"));
    WebSocketClient page(web.port);
    EXPECT_TRUE(page.waitFor("Your name: ")) << page.closeReason << " " << page.refusedStatus;
    // Those beyond the address's share are told so at once.
    const auto refusedNow = [&] {
        int refused = 0;
        for (const int fd : held) {
            char buffer[64];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
            refused +=
                n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 503");
        }
        return refused;
    };
    int refused = 0;
    eventually([&] {
        refused = refusedNow();
        return refused >= 64 - static_cast<int>(host::WebFront::maxPendingPerAddress);
    });
    EXPECT_EQ(refused, 64 - static_cast<int>(host::WebFront::maxPendingPerAddress));
    // The share held is dropped once its heads are overdue, and said so in the log.
    EXPECT_TRUE(eventually(
        [&] {
            return countIn(web.server.log(), "dropped: no whole request in 5 s") ==
                   static_cast<int>(host::WebFront::maxPendingPerAddress);
        },
        20s))
        << web.server.log();
    for (const int fd : held) ::close(fd);
}

// The trusted proxy speaks for every caller behind it: it is held to the totals, not to one
// address's share.
TEST(Web, TheTrustedProxyIsHeldOnlyToTheTotals) {
    WebServer web(testName(), 4, "web_trusted_proxy = \"127.0.0.2\"\n");
    std::vector<int> held;
    for (int i = 0; i < 20; ++i) {
        const int fd = callFrom("127.0.0.2", web.port);
        ASSERT_GE(fd, 0);
        sendText(fd, "GET / HTTP/1.1\r\n");
        held.push_back(fd);
    }
    // Taken after the 20: by the time it is answered, any refusal of theirs has been sent.
    EXPECT_TRUE(httpGet(web.port, "/").starts_with("HTTP/1.1 200 OK\r\n"));
    int answered = 0;
    for (const int fd : held) {
        char byte;
        answered += ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    EXPECT_EQ(answered, 0);
    for (const int fd : held) ::close(fd);
}

// 3,000 page requests from one address that never read their answers: no process is started
// for any of them, a few are answered and the rest turned away at once, what TCP holds for them
// all stays within the answers' share, and the answers that are never taken are dropped.
TEST(Web, ThreeThousandUnreadPageRequestsKeepProcessesAndBuffersBounded) {
    WebServer web(testName());
    ASSERT_NE(web.port, 0) << web.server.output;
    const std::string script = httpGet(web.port, "/xterm.js");
    ASSERT_TRUE(script.starts_with("HTTP/1.1 200 OK\r\n"));
    const std::size_t before = processTree(web.server.pid()).size();
    std::vector<int> calls;
    std::size_t mostProcesses = before;
    for (int i = 0; i < 3000; ++i) {
        const int fd = callFrom("127.0.0.3", web.port, true);
        ASSERT_GE(fd, 0) << i;
        sendText(fd, "GET /xterm.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        calls.push_back(fd);
        if (i % 100 == 0) mostProcesses = std::max(mostProcesses, processTree(web.server.pid()).size());
    }
    // Every call hears something: the start of the script or the refusal.
    std::vector<pollfd> polls;
    for (const int fd : calls) polls.push_back({fd, POLLIN, 0});
    EXPECT_TRUE(eventually(
        [&] {
            mostProcesses = std::max(mostProcesses, processTree(web.server.pid()).size());
            ::poll(polls.data(), polls.size(), 0);
            return std::all_of(polls.begin(), polls.end(), [](const pollfd& p) { return p.revents != 0; });
        },
        60s));
    EXPECT_EQ(mostProcesses, before);
    int answered = 0;
    for (const int fd : calls) {
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK);
        answered +=
            n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200");
    }
    EXPECT_GE(answered, 1);
    EXPECT_LE(answered, static_cast<int>(host::WebFront::maxAnswersPerAddress));
    // Each answer's socket holds at most its send buffer (counted twice by the kernel) and the
    // little the caller's own takes; each refusal a few hundred bytes.
    const long long bound = static_cast<long long>(host::WebFront::maxAnswersPerAddress) *
                                (2 * host::WebFront::answerSendBuffer + 65536) +
                            3000LL * 512;
    const long long queued = queuedBytes(web.port);
    RecordProperty("queued_bytes", std::to_string(queued));
    RecordProperty("answered", answered);
    EXPECT_LE(queued, bound) << "of a script of " << script.size() << " bytes";
    // Another address is served meanwhile, and the unread answers are dropped in time.
    EXPECT_TRUE(httpGet(web.port, "/xterm.css").starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(eventually(
        [&] { return countIn(web.server.log(), "dropped: nothing taken for 10 s") == answered; }, 30s))
        << web.server.log().substr(0, 3000);
    for (const int fd : calls) ::close(fd);
}

// A page elsewhere whose name was rebound to this machine's address: its Host and its Origin agree,
// and both name the other site.
TEST(Web, AReboundNameCannotOpenTheWebSocket) {
    WebServer web(testName());
    const std::string rebound = "evil.example:" + std::to_string(web.port);
    WebSocketClient client(web.port, {.origin = "http://" + rebound, .host = rebound});
    EXPECT_TRUE(client.closed());
    EXPECT_EQ(client.refusedStatus, 403);
    WebSocketClient local(web.port, {.origin = "http://localhost:" + std::to_string(web.port),
                                     .host = "localhost:" + std::to_string(web.port)});
    EXPECT_TRUE(local.waitFor("Your name: ")) << local.closeReason;
}

TEST(Web, APageIsToldTheSystemIsGoingDownAndItsRecordIsEmptied) {
    WebServer web(testName());
    WebSocketClient client(web.port);
    WebCallerScript script(client);
    ASSERT_TRUE(script.registerAs("Sid", "sid-password")) << script.failure;
    ASSERT_TRUE(script.toMenu()) << script.failure;
    EXPECT_FALSE(allZero(web.server.nodeFile()));
    client.mark();
    web.server.signal(SIGTERM);
    EXPECT_TRUE(client.waitFor("The system is going down. Goodbye.")) << client.plainSinceMark();
    EXPECT_TRUE(client.waitForClose());
    EXPECT_NE(web.server.wait(15000), -1);
    EXPECT_TRUE(allZero(web.server.nodeFile()));
    EXPECT_NE(web.server.log().find("Sid  visit ended: the system is going down"), std::string::npos)
        << web.server.log();
    // The shutdown is the one reason given: not the close that followed it as well.
    EXPECT_EQ(countIn(web.server.log(), "web connection ended"), 0) << web.server.log();
}

TEST(Web, TheForwardedAddressCountsOnlyFromTheTrustedProxy) {
    {
        WebServer web(testName(), 4, "web_trusted_proxy = \"127.0.0.1\"\n");
        WebSocketClient client(web.port, {.forwardedFor = "198.51.100.7, 203.0.113.9"});
        ASSERT_TRUE(client.waitFor("Your name: "));
        EXPECT_TRUE(std::regex_search(
            web.server.log(), std::regex("call from 203\\.0\\.113\\.9 via 127\\.0\\.0\\.1:[0-9]+: web page")))
            << web.server.log();
    }
    WebServer web(std::string(testName()) + "Untrusted");
    WebSocketClient client(web.port, {.forwardedFor = "203.0.113.9"});
    ASSERT_TRUE(client.waitFor("Your name: "));
    EXPECT_TRUE(std::regex_search(web.server.log(), std::regex("call from 127\\.0\\.0\\.1:[0-9]+: web page")))
        << web.server.log();
    EXPECT_EQ(web.server.log().find("203.0.113.9"), std::string::npos);
}

// The connection itself, in-process: a page that says nothing is gone once the silence limit
// has passed, and its keys arrive as typed.
TEST(WebSocketConnection, KeysArriveAsTypedAndSilencePastTheLimitEndsIt) {
    namespace net = boost::asio;
    net::io_context ioc;
    net::ip::tcp::acceptor acceptor(ioc, {net::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::thread page([port] {
        net::io_context pageIoc;
        boost::beast::websocket::stream<net::ip::tcp::socket> ws(pageIoc);
        ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
        ws.handshake("127.0.0.1", "/ws");
        ws.text(true);
        ws.write(net::buffer(std::string("\x1b[A1\r")));
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws.read(buffer, ec);  // until the server closes
    });
    net::ip::tcp::socket accepted = acceptor.accept();
    host::WebSocketConnection connection(host::Socket(accepted.release()), "page",
                                         host::WebSocketLimits{.silenceMs = 300});
    ASSERT_TRUE(connection.accept("")) << connection.endReason();
    std::string keys;
    for (int i = 0; i < 50 && keys.size() < 5 && connection.receive(keys, 100); ++i) {
    }
    EXPECT_EQ(keys, "\x1b[A1\r");
    while (connection.receive(keys, 100)) {
    }
    EXPECT_EQ(connection.endReason(), "the page was silent for 300 ms");
    connection.close();
    page.join();
}

// The page's own origin is the address and port the call came in on; any name must be listed. A
// name rebound to this machine's address (the Host header says whatever the page's name is)
// never passes.
// The frame headers as the counter sees them, whole or split anywhere: short, 16- and 64-bit
// lengths, masked or not, empty frames.
TEST(WebSocketFrames, EveryHeaderIsCountedOnceWhereverTheBytesAreSplit) {
    const std::string masked = "\x81\x83" + std::string("abcd") + "xyz";  // text "xyz"
    const std::string empty = std::string("\x00\x80", 2) + "abcd";        // an empty continuation
    const std::string ping = std::string("\x89\x00", 2);                  // unmasked, as a server's
    const std::string medium = std::string("\x82\xfe\x01\x00", 4) + "abcd" + std::string(256, 'm');
    const std::string large =
        std::string("\x82\xff\x00\x00\x00\x00\x00\x01\x00\x00", 10) + "abcd" + std::string(65536, 'l');
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t frames;
    };
    const Case cases[] = {
        {"one masked text frame", masked, 1},
        {"an empty continuation", empty, 1},
        {"an unmasked ping", ping, 1},
        {"a 16-bit length", medium, 1},
        {"a 64-bit length", large, 1},
        {"all of them, and again",
         masked + empty + ping + medium + large + masked + empty + ping + medium + large, 10},
        {"a header not yet whole", masked.substr(0, 5), 0},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            host::FrameCounter counter;
            std::size_t frames = 0;
            for (std::size_t at = 0; at < c.bytes.size(); at += piece)
                frames += counter.feed(std::string_view(c.bytes).substr(at, piece));
            EXPECT_EQ(frames, c.frames) << c.what << " in pieces of " << piece;
        }
    }
}

// A page whose frames are no keys: pings a little under the rate do not keep the login's silence
// limit from ending it, and a message that never ends, sent as empty continuations, is counted
// frame by frame and ends the call.
TEST(WebSocketConnection, OnlyKeysAreLifeAndEveryFrameCountsAgainstTheRate) {
    namespace net = boost::asio;
    namespace websocket = boost::beast::websocket;
    struct Case {
        const char* what;
        std::function<void(websocket::stream<net::ip::tcp::socket>&)> page;
        std::string reason;
    };
    const Case cases[] = {
        {"pings every 40 ms",
         [](auto& ws) {
             for (int i = 0; i < 25; ++i) {
                 boost::system::error_code ec;
                 ws.ping({}, ec);
                 if (ec) return;
                 std::this_thread::sleep_for(40ms);
             }
         },
         "the page was silent for 300 ms"},
        {"a message that never ends",
         [](auto& ws) {
             std::string frames = std::string("\x01\x80", 2) + "abcd";  // text, not final, empty
             for (int i = 0; i < 200; ++i) frames += std::string("\x00\x80", 2) + "abcd";
             boost::system::error_code ec;
             net::write(ws.next_layer(), net::buffer(frames), ec);
         },
         "more than 100 frames in a second"},
    };
    for (const Case& c : cases) {
        net::io_context ioc;
        net::ip::tcp::acceptor acceptor(ioc, {net::ip::make_address("127.0.0.1"), 0});
        const auto port = acceptor.local_endpoint().port();
        std::thread page([&c, port] {
            net::io_context pageIoc;
            websocket::stream<net::ip::tcp::socket> ws(pageIoc);
            ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
            ws.handshake("127.0.0.1", "/ws");
            c.page(ws);
            boost::beast::flat_buffer buffer;
            boost::system::error_code ec;
            while (!ec) ws.read(buffer, ec);  // until the server closes
        });
        net::ip::tcp::socket accepted = acceptor.accept();
        host::WebSocketConnection connection(host::Socket(accepted.release()), "page",
                                             host::WebSocketLimits{.silenceMs = 300});
        ASSERT_TRUE(connection.accept("")) << connection.endReason();
        std::string keys;
        for (int i = 0; i < 100 && connection.receive(keys, 100); ++i) {
        }
        EXPECT_EQ(connection.endReason(), c.reason) << c.what;
        EXPECT_EQ(keys, "") << c.what;
        connection.close();
        page.join();
    }
}

TEST(WebOrigin, TheAddressCalledOrAListedNameOnly) {
    const std::vector<std::string> listed{"https://bbs.example.org"};
    struct Case {
        const char* origin;
        const char* local;
        std::uint16_t port;
        bool allowed;
    };
    const Case cases[] = {
        {"http://192.0.2.4:8080", "192.0.2.4", 8080, true},
        {"https://192.0.2.4:8080", "192.0.2.4", 8080, true},
        {"http://192.0.2.4", "192.0.2.4", 8080, false},
        {"http://192.0.2.4:8081", "192.0.2.4", 8080, false},
        {"http://192.0.2.4", "192.0.2.4", 80, true},
        {"https://192.0.2.4", "192.0.2.4", 443, true},
        {"http://[2001:db8::4]:8080", "2001:db8::4", 8080, true},
        {"http://localhost:8080", "127.0.0.1", 8080, true},
        {"http://localhost:8080", "192.0.2.4", 8080, false},
        {"http://evil.example:8080", "192.0.2.4", 8080, false},
        {"https://bbs.example.org", "192.0.2.4", 8080, true},
        {"https://bbs.example.org:443", "192.0.2.4", 8080, false},
        {"https://bbs.example.org.evil.example", "192.0.2.4", 8080, false},
        {"", "192.0.2.4", 8080, false},
        {"null", "192.0.2.4", 8080, false},
        {"http://", "", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::originAllowed(c.origin, c.local, c.port, listed), c.allowed)
            << c.origin << " at " << c.local;
}

TEST(WebOrigin, TheForwardedAddressIsTakenOnlyFromTheTrustedProxy) {
    EXPECT_EQ(host::callerAddress("10.0.0.5", "203.0.113.9", ""), "10.0.0.5");
    EXPECT_EQ(host::callerAddress("10.0.0.5", "203.0.113.9", "127.0.0.1"), "10.0.0.5");
    EXPECT_EQ(host::callerAddress("127.0.0.1", "203.0.113.9", "127.0.0.1"), "203.0.113.9");
    // The proxy appends what it saw; what the caller wrote in front of it is not believed.
    EXPECT_EQ(host::callerAddress("127.0.0.1", "1.2.3.4, 203.0.113.9", "127.0.0.1"), "203.0.113.9");
    EXPECT_EQ(host::callerAddress("127.0.0.1", "", "127.0.0.1"), "127.0.0.1");
}

TEST(WebPage, ResponsesForTheFilesTheWrongMethodAndAMissingFolder) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("karvel-webpage-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "index.html") << "<title>@SYSTEM_NAME@</title><p>@CONNECT_LINE@</p>";
    const host::PageContext page{dir, "Bob's \"Place\"", 2323};
    const std::string index = host::pageResponse("GET", "/?x=1", "bbs.local:8080", page);
    EXPECT_NE(index.find("Content-Length: "), std::string::npos);
    EXPECT_TRUE(
        index.ends_with("<title>Bob&#39;s &quot;Place&quot;</title><p>Or call with a terminal program: "
                        "telnet bbs.local 2323</p>"))
        << index;
    const std::string head = host::pageResponse("HEAD", "/", "bbs.local", page);
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
    EXPECT_TRUE(host::pageResponse("POST", "/", "h", page).starts_with("HTTP/1.1 405"));
    EXPECT_TRUE(host::pageResponse("GET", "/xterm.js", "h", page).starts_with("HTTP/1.1 500"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace karvel::test
