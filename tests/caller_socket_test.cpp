// Every caller's socket, on every way in, sends each write at once: the node's TCP socket has
// TCP_NODELAY set, so that a prompt never waits behind the caller's delayed acknowledgement of the
// write before it. The test takes a copy of the node's own socket (pidfd_getfd) and asks it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/serve_process.h"
#include "support/waiting.h"
#include "support/websocket_client.h"

namespace karvel::test {
namespace {

// A plain TCP connection to a loopback port, closed when done.
struct RawCall {
    explicit RawCall(std::uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawCall() { ::close(fd); }
    RawCall(const RawCall&) = delete;
    RawCall& operator=(const RawCall&) = delete;
    int fd;
    bool connected = false;
};

// TCP_NODELAY of each TCP socket process `pid` holds, read from copies of its descriptors; an empty
// list when no copy could be taken.
std::vector<int> noDelayOfTcpSockets(pid_t pid) {
    std::vector<int> found;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (linkError || !target.starts_with("socket:")) continue;
        const int number = std::stoi(entry.path().filename().string());
        const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, number, 0));
        if (copy < 0) continue;
        int protocol = 0, domain = 0, value = -1;
        socklen_t size = sizeof protocol;
        ::getsockopt(copy, SOL_SOCKET, SO_PROTOCOL, &protocol, &size);
        size = sizeof domain;
        ::getsockopt(copy, SOL_SOCKET, SO_DOMAIN, &domain, &size);
        if (protocol == IPPROTO_TCP && (domain == AF_INET || domain == AF_INET6)) {
            size = sizeof value;
            if (::getsockopt(copy, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0) found.push_back(value);
        }
        ::close(copy);
    }
    ::close(pidfd);
    return found;
}

TEST(CallerSocket, EveryWayInSetsNoDelayOnTheCallersSocket) {
    ServeProcess server("caller-socket", 8, "web_listen = \"127.0.0.1:0\"\nexempt_loopback = true",
                        {"--ssh", "127.0.0.1:0", "--rlogin", "127.0.0.1:0"});
    // rlogin takes calls from trusted BBSes only.
    std::ofstream(server.dir() / "karvel.toml", std::ios::app)
        << "\n[[trusted_bbs]]\naddress = \"127.0.0.1\"\ntag = \"LINK\"\n";
    server.restart();
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(server.output, m, std::regex("web page on http://127\\.0\\.0\\.1:([0-9]+)/")))
        << server.output;
    const auto webPort = static_cast<std::uint16_t>(std::stoi(m[1]));
    ASSERT_NE(server.sshPort(), 0);
    ASSERT_NE(server.rloginPort(), 0);

    struct Way {
        const char* name;
        std::uint16_t port;
    };
    const std::vector<Way> ways{{"telnet", server.port()},
                                {"ssh", server.sshPort()},
                                {"rlogin", server.rloginPort()},
                                {"web", webPort}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        std::unique_ptr<RawCall> raw;
        std::unique_ptr<WebSocketClient> web;
        if (std::string(way.name) == "web")
            web = std::make_unique<WebSocketClient>(way.port);  // the node is forked for the upgrade
        else
            raw = std::make_unique<RawCall>(way.port);
        ASSERT_TRUE(!raw || raw->connected);
        pid_t node = -1;
        ASSERT_TRUE(eventually([&] {
            const auto nodes = server.nodes();
            if (nodes.size() != 1) return false;
            node = nodes[0];
            return true;
        })) << server.nodes().size()
            << " nodes";
        const auto noDelay = noDelayOfTcpSockets(node);
        ASSERT_EQ(noDelay.size(), 1u) << "the node's TCP sockets";
        EXPECT_NE(noDelay[0], 0);
        raw.reset();
        web.reset();
        ASSERT_TRUE(eventually([&] { return server.nodes().empty(); }));
    }
}

}  // namespace
}  // namespace karvel::test
