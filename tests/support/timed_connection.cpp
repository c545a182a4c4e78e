// The timed connection: queued bytes are handed out once the virtual clock reaches them.
#include "support/timed_connection.h"

#include <algorithm>

namespace karvel::test {

// Plays a scripted caller without sleeping: receive moves the shared clock to the next chunk or by
// the whole time-out.
void TimedConnection::send(std::string_view bytes) {
    sent += bytes;
    screen.feed(bytes);
}

bool TimedConnection::down() {
    // With cutAfter_ at 2, the third call drops the line, and it stays dropped.
    if (++calls_ > cutAfter_) dropped_ = true;
    return dropped_;
}

bool TimedConnection::receive(std::string& in, int timeoutMs) {
    waits.push_back({now_, timeoutMs});
    if (down()) return false;
    // The limit is inclusive: at 100 with a time-out of 50, a chunk for 150 arrives.
    if (!script_.empty() && script_.front().atMs <= now_ + timeoutMs) {
        now_ = std::max(now_, script_.front().atMs);
        Chunk chunk = script_.front();
        script_.pop_front();
        if (chunk.drop) {
            dropped_ = true;
            return false;
        }
        in += chunk.bytes;
        bottomRowAtInput.push_back(screen.rowText(24));
        return true;
    }
    now_ += timeoutMs;
    return true;
}

}  // namespace karvel::test
