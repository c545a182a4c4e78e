// One HTTP/1.1 GET over a plain loopback socket, read until the server closes.
#include "support/http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace karvel::test {

// The answer is whatever arrived before the loop ended, status line and headers included; a
// time-out or a read error part way leaves the bytes read so far.
std::string httpGet(std::uint16_t port, const std::string& target, const std::string& extraHeaders) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "";
    }
    // The extra headers go between the Host line and the blank line. With "" the last CRLF
    // directly follows the Host line's own and still ends the header block.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\n" + extraHeaders + "\r\n";
    // MSG_NOSIGNAL keeps a connection the server has already dropped from raising SIGPIPE, which
    // would end the whole test program.
    [[maybe_unused]] auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 10 s count afresh before each read, so a slow answer may take longer in all.
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

}  // namespace karvel::test
