// karvel serve against the limits of the system it runs on, the real binary on loopback: out of
// descriptors and out of processes, a caller hears the busy words and is let go, the log says
// which limit (once a minute), the callers on their nodes go on, and a caller is taken again once
// room is made; the open-file limit is raised at the start and said in the log.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/serve_process.h"
#include "support/shell.h"
#include "support/telnet_client.h"
#include "support/waiting.h"

namespace karvel::test {
namespace {

namespace fs = std::filesystem;

int descriptorsOf(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

// A plain TCP connection that says nothing, as a browser that opened the web port and waits; from
// 127.0.0.`from`, since each address has a share of the requests being read.
class SilentCall {
  public:
    explicit SilentCall(std::uint16_t port, int from = 1)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<unsigned>(from));
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~SilentCall() { ::close(fd_); }
    SilentCall(const SilentCall&) = delete;
    SilentCall& operator=(const SilentCall&) = delete;
    bool connected() const { return connected_; }
    void send(const std::string& bytes) {
        [[maybe_unused]] auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // What the server sent before it closed the line, when it closed it within `ms`; nullopt while
    // the line stays open.
    std::optional<std::string> closedWith(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return std::nullopt;
        char buffer[1024];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return received_;
            received_.append(buffer, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_;
    bool connected_ = false;
    std::string received_;
};

std::uint16_t webPort(const ServeProcess& server) {
    std::smatch m;
    if (!std::regex_search(server.output, m, std::regex("web page on http://127\\.0\\.0\\.1:([0-9]+)/")))
        return 0;
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

// The server's descriptors are filled by web callers that say nothing (each one waits in the
// server itself, for its request), each from an address of its own, until the web page's next
// caller is refused.
TEST(ServeLimits, OutOfDescriptorsACallerHearsTheBusyWordsAndIsTakenOnceOneLeaves) {
    ServeProcess server(testName(), 8, "web_listen = \"127.0.0.1:0\"\nexempt_loopback = true\n", {},
                        {.openFilesSoft = 32, .openFilesHard = 48, .processes = 0, .user = 0});
    const std::uint16_t web = webPort(server);
    ASSERT_NE(web, 0) << server.output;
    ASSERT_TRUE(eventually([&] {
        return server.log().find("open-file limit 48 (raised from 32): ") != std::string::npos;
    })) << server.log();

    TelnetClient first(server.port());
    ASSERT_TRUE(first.waitFor("Your name: "));

    std::vector<std::unique_ptr<SilentCall>> waiting;
    std::optional<std::string> refusal;
    for (int i = 0; i < 60 && !refusal; ++i) {
        const int before = descriptorsOf(server.pid());
        auto call = std::make_unique<SilentCall>(web, 2 + i);
        ASSERT_TRUE(call->connected());
        // Taken in (the server holds one more descriptor) or turned away (the line closes).
        ASSERT_TRUE(eventually([&] {
            if (descriptorsOf(server.pid()) > before) return true;
            refusal = call->closedWith(20);
            return refusal.has_value();
        }));
        if (!refusal) waiting.push_back(std::move(call));
    }
    ASSERT_TRUE(refusal) << "the server never ran out of descriptors";
    EXPECT_TRUE(refusal->starts_with("HTTP/1.1 503 Service Unavailable")) << *refusal;
    EXPECT_NE(refusal->find("All nodes are busy. Please call again later."), std::string::npos) << *refusal;

    // A telnet caller now: the same busy words, and the line closed.
    TelnetClient refused(server.port());
    EXPECT_TRUE(refused.waitFor("All nodes are busy. Please call again later."));
    EXPECT_TRUE(refused.waitForClose());
    // One line for the limit, however many callers it stopped within the minute.
    EXPECT_EQ(countIn(server.log(), "turned away: the server's open-file limit (48) is reached"), 1)
        << server.log();

    // The caller on a node is served as before.
    first.mark();
    first.type("Nobody Here\r");
    EXPECT_TRUE(first.waitFor("There is no caller called Nobody Here")) << first.plainSinceMark();

    // The caller leaves: the server, still out of descriptors, reaps its node and goes on.
    first.hangUp();
    ASSERT_TRUE(eventually([&] { return server.nodes().empty(); }));
    EXPECT_EQ(server.wait(0), -1) << "the server ended";

    // One web caller leaves: the next telnet caller has a node.
    const int full = descriptorsOf(server.pid());
    waiting.pop_back();
    ASSERT_TRUE(eventually([&] { return descriptorsOf(server.pid()) < full; }));
    TelnetClient next(server.port());
    EXPECT_TRUE(next.waitFor("Your name: ")) << next.plainSinceMark();
}

// Root is not held to the limit on processes: the server runs as a user of its own, allowed three
// processes, itself, its store keeper and one node.
TEST(ServeLimits, OutOfProcessesACallerHearsTheBusyWordsAndIsTakenOnceOneLeaves) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to start the server as a user of its own";
    const auto user = static_cast<uid_t>(40000 + ::getpid() % 20000);
    ServeProcess server(testName(), 4, "web_listen = \"127.0.0.1:0\"\nexempt_loopback = true\n", {},
                        {.openFilesSoft = 0, .openFilesHard = 0, .processes = 3, .user = user});
    const std::uint16_t web = webPort(server);
    ASSERT_NE(web, 0) << server.output;

    auto first = std::make_unique<TelnetClient>(server.port());
    ASSERT_TRUE(first->waitFor("Your name: "));
    TelnetClient refused(server.port());
    EXPECT_TRUE(refused.waitFor("All nodes are busy. Please call again later."));
    EXPECT_TRUE(refused.waitForClose());
    EXPECT_TRUE(eventually([&] {
        return server.log().find("turned away: the system's limit on processes is reached") !=
               std::string::npos;
    })) << server.log();

    // The web page's files are sent by the server itself, with no process of their own: they are
    // served all the same.
    SilentCall page(web);
    page.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto answer = page.closedWith(15000);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK")) << *answer;
    EXPECT_NE(answer->find("</html>"), std::string::npos) << answer->size();
    EXPECT_EQ(countIn(server.log(), "turned away: the system's limit on processes is reached"), 1)
        << server.log();

    first->mark();
    first->type("Nobody Here\r");
    EXPECT_TRUE(first->waitFor("There is no caller called Nobody Here")) << first->plainSinceMark();

    // The first caller hangs up; once its node is gone, there is a process for the next one.
    first->hangUp();
    ASSERT_TRUE(eventually([&] { return server.nodes().empty(); }));
    TelnetClient next(server.port());
    EXPECT_TRUE(next.waitFor("Your name: ")) << next.plainSinceMark();
}

}  // namespace
}  // namespace karvel::test
