// The server's listeners: the address a way in listens on, and the bound, listening socket that
// takes its calls. Every way in (telnet, SSH, rlogin, the web page) has one.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "session/telnet_connection.h"

namespace karvel::host {

struct ServerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ListenAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 2323;
    std::string text() const;  // "127.0.0.1:2323", "[::1]:2323"
};
// "HOST:PORT" or "[V6HOST]:PORT", port 0 for any free one; throws ServerError saying what is wrong.
ListenAddress parseListenAddress(std::string_view text);

// A bound, listening socket; closed on destruction. Throws ServerError naming the address.
class Listener {
  public:
    explicit Listener(const ListenAddress& address);
    int fd() const { return socket_.get(); }
    std::uint16_t port() const { return port_; }  // the real one, also when 0 was asked for
    void close() { socket_.reset(); }

  private:
    Socket socket_;
    std::uint16_t port_ = 0;
};

}  // namespace karvel::host
