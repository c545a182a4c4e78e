// karvel serve --web without a browser: the real binary, a Beast WebSocket client on loopback as
// the page, the page's files over plain HTTP, and the checks the parent makes before a node starts;
// then the connection's own limits in-process, and the pure pieces (Origin, forwarded address,
// the page's responses).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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
#include "support/serve_process.h"
#include "support/telnet_client.h"
#include "support/tmux_session.h"
#include "support/waiting.h"
#include "support/websocket_client.h"

namespace karvel::test {
namespace {

using namespace std::chrono_literals;

int countIn(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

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

// One HTTP/1.1 request over a plain socket; the whole answer (the server closes after it).
std::string httpGet(std::uint16_t port, const std::string& target, const std::string& extra = "") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "";
    }
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
    [[maybe_unused]] auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

std::optional<bbs::CallerRecord> caller(const ServeProcess& server, const std::string& name) {
    bbs::AccountStore store(server.dir() / "karvel.db");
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
    bbs::WebSocketConnection connection(bbs::Socket(accepted.release()), "page",
                                        bbs::WebSocketLimits{.silenceMs = 300});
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

TEST(WebOrigin, OwnOriginOrAListedOneOnly) {
    const std::vector<std::string> listed{"https://bbs.example.org"};
    struct Case {
        const char* origin;
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"http://bbs.local:8080", "bbs.local:8080", true},
        {"https://bbs.local:8080", "bbs.local:8080", true},
        {"http://bbs.local", "bbs.local:8080", false},
        {"https://bbs.example.org", "other:1", true},
        {"https://bbs.example.org:443", "other:1", false},
        {"", "bbs.local", false},
        {"http://", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bbs::originAllowed(c.origin, c.host, listed), c.allowed) << c.origin;
}

TEST(WebOrigin, TheForwardedAddressIsTakenOnlyFromTheTrustedProxy) {
    EXPECT_EQ(bbs::callerAddress("10.0.0.5", "203.0.113.9", ""), "10.0.0.5");
    EXPECT_EQ(bbs::callerAddress("10.0.0.5", "203.0.113.9", "127.0.0.1"), "10.0.0.5");
    EXPECT_EQ(bbs::callerAddress("127.0.0.1", "203.0.113.9", "127.0.0.1"), "203.0.113.9");
    // The proxy appends what it saw; what the caller wrote in front of it is not believed.
    EXPECT_EQ(bbs::callerAddress("127.0.0.1", "1.2.3.4, 203.0.113.9", "127.0.0.1"), "203.0.113.9");
    EXPECT_EQ(bbs::callerAddress("127.0.0.1", "", "127.0.0.1"), "127.0.0.1");
}

TEST(WebPage, ResponsesForTheFilesTheWrongMethodAndAMissingFolder) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("karvel-webpage-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "index.html") << "<title>@SYSTEM_NAME@</title><p>@CONNECT_LINE@</p>";
    const bbs::PageContext page{dir, "Bob's \"Place\"", 2323};
    const std::string index = bbs::pageResponse("GET", "/?x=1", "bbs.local:8080", page);
    EXPECT_NE(index.find("Content-Length: "), std::string::npos);
    EXPECT_TRUE(
        index.ends_with("<title>Bob&#39;s &quot;Place&quot;</title><p>Or call with a terminal program: "
                        "telnet bbs.local 2323</p>"))
        << index;
    const std::string head = bbs::pageResponse("HEAD", "/", "bbs.local", page);
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
    EXPECT_TRUE(bbs::pageResponse("POST", "/", "h", page).starts_with("HTTP/1.1 405"));
    EXPECT_TRUE(bbs::pageResponse("GET", "/xterm.js", "h", page).starts_with("HTTP/1.1 500"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace karvel::test
