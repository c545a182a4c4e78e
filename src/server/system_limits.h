// How the server meets the limits of the system it runs on: its open-file limit raised to the
// hard limit at the start, a reserve of descriptors that lets it take a caller off a listener and
// tell them to call again later when it has no descriptor left (a call left queued would wake the
// listener's poll again and again), and the plain words the log uses for each limit.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/telnet_connection.h"

namespace karvel::host {

struct OpenFileLimit {
    long long was = 0;  // the soft limit the server was started with
    long long now = 0;  // the soft limit from now on (the hard limit, when it could be raised)
};
// Raises this process's soft limit on open files to its hard limit.
OpenFileLimit raiseOpenFileLimit();
// This process's soft limit on open files now.
long long openFileLimit();
// How many descriptors this process has open now.
int descriptorsInUse();

// What the server was doing when a limit stopped it.
enum class LimitStep { Accept, Open, Fork, Pipe };

// A limit of the system that stopped a caller: `key` sorts the refusals for the log (one kind,
// one line a minute), `words` say which limit in plain words.
struct LimitReached {
    std::string key;
    std::string words;
};
// The limit that `error` (an errno) at `step` means; nullopt when it is no limit of the system.
std::optional<LimitReached> limitOf(int error, LimitStep step);

// A few descriptors held open for nothing, so that they can be given back for a moment.
class DescriptorReserve {
  public:
    explicit DescriptorReserve(int count);
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    void release();  // closes every one
    void refill();   // opens them again, as many as there is room for
    int held() const { return static_cast<int>(fds_.size()); }

  private:
    int count_;
    std::vector<int> fds_;
};

// Gives the reserve back while it lives and takes it again at the end: the descriptors a caller's
// admission needs (its node's lock file, the node file, the fork) are there even when the caller's
// socket took the last free one.
class ReserveGap {
  public:
    explicit ReserveGap(DescriptorReserve& reserve) : reserve_(reserve) { reserve_.release(); }
    ~ReserveGap() { reserve_.refill(); }
    ReserveGap(const ReserveGap&) = delete;
    ReserveGap& operator=(const ReserveGap&) = delete;

  private:
    DescriptorReserve& reserve_;
};

struct AcceptedCall {
    Socket socket;  // the caller; empty (-1) when none was taken or it was turned away
    sockaddr_storage addr{};
    std::optional<LimitReached> refused{};  // set when a limit turned the caller away at once
};

// Takes the next call off `listener` (accept4 with `flags`). When this process or the system has
// no descriptor for it, the reserve is given back for a moment, the call is taken all the same,
// `busyWords` are sent and the line is closed, and the reserve is taken again.
AcceptedCall acceptCall(int listener, int flags, DescriptorReserve& reserve, std::string_view busyWords);

}  // namespace karvel::host
