// The telnet connection's reading under a flood of keys: a caller who hangs up behind keys not yet
// read is gone at once, and what a flood hands the session at a time is bounded while the socket
// is read empty.
#include "session/telnet_connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace karvel::host {
namespace {

// A connected pair: the connection on one end (raw, no telnet), the caller's end returned.
struct Line {
    int caller = -1;
    std::unique_ptr<TelnetConnection> connection;

    Line() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        const int big = 1 << 20;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        caller = fds[0];
        connection = std::make_unique<TelnetConnection>(Socket(fds[1]), "test:1");
        connection->codec().setRaw();
    }
    ~Line() {
        if (caller >= 0) ::close(caller);
    }
    // Writes `pairs` times ESC O, as much as the socket takes without waiting; the bytes written.
    std::size_t flood(std::size_t pairs) const {
        std::string bytes;
        for (std::size_t i = 0; i < pairs; ++i) bytes += "\x1bO";
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(caller, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }
};

TEST(TelnetConnectionFlood, ACallerWhoHangsUpBehindUnreadKeysIsGoneAtOnce) {
    Line line;
    const std::size_t written = line.flood(128 * 1024);
    ASSERT_GT(written, 2 * TelnetConnection::maxTypeAhead);
    ::close(line.caller);
    line.caller = -1;
    std::string in;
    EXPECT_FALSE(line.connection->receive(in, 1000));
    EXPECT_EQ(in.size(), 0u) << "of the " << written << " bytes written";
    EXPECT_TRUE(line.connection->gone());
    EXPECT_FALSE(line.connection->receive(in, 0));
}

TEST(TelnetConnectionFlood, AFloodFromALiveCallerIsReadEmptyAndHandsOutABoundedShare) {
    Line line;
    const std::size_t written = line.flood(96 * 1024);
    ASSERT_GT(written, 2 * TelnetConnection::maxTypeAhead);
    ASSERT_LT(written, static_cast<std::size_t>(TelnetConnection::maxReadRounds) * 4096);
    std::string in;
    ASSERT_TRUE(line.connection->receive(in, 1000));
    EXPECT_EQ(in.size(), TelnetConnection::maxTypeAhead);
    EXPECT_EQ(in.substr(0, 4), "\x1bO\x1bO");
    // Nothing is left in the socket: the rest was read and dropped, not kept for later.
    pollfd p{line.connection->fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    // The line is still the caller's: what they type next arrives.
    ASSERT_EQ(::send(line.caller, "y", 1, 0), 1);
    in.clear();
    ASSERT_TRUE(line.connection->receive(in, 1000));
    EXPECT_EQ(in, "y");
}

}  // namespace
}  // namespace karvel::host
