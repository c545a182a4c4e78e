// A caller's connection, as the node session sees it: bytes out, bytes in, and a wait on the input
// that costs no CPU. The console (a local terminal), the door's line and the network sockets
// implement it.
#pragma once

#include <string>
#include <string_view>

namespace karvel::host {

class Connection {
  public:
    virtual ~Connection() = default;

    // Queues bytes already encoded for the caller's terminal.
    virtual void send(std::string_view bytes) = 0;
    // Sends what is queued; returns false once the caller is gone.
    virtual bool flush() = 0;
    // Waits at most timeoutMs for input (0: only looks) and appends what arrived to `in`, as the
    // caller typed it (telnet commands already removed). Returns false once the caller is gone.
    virtual bool receive(std::string& in, int timeoutMs) = 0;
    // The descriptor a wait for input on this connection polls (-1: none), so that a wait can
    // watch the caller and something else at once; when it turns readable, receive(in, 0) takes
    // what came (and says whether the caller is still there).
    virtual int waitFd() const = 0;
    // Who is on the other end, for log lines and errors ("console", "127.0.0.1:40512").
    virtual std::string peer() const = 0;
};

}  // namespace karvel::host
