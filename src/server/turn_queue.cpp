// The password-check queue's bookkeeping.
#include "server/turn_queue.h"

#include <algorithm>

namespace karvel::host {

// At least 1, since with 0 no waiter would ever get a turn.
TurnQueue::TurnQueue(int limit) : limit_(std::max(1, limit)) {}

bool TurnQueue::waits(int id) const {
    return std::find(waiters_.begin(), waiters_.end(), id) != waiters_.end();
}

std::vector<int> TurnQueue::ask(int id) {
    if (holds(id) || waits(id)) return {};
    waiters_.push_back(id);
    return grantWhatFits();
}

// With limit 1, 4 holding and 7, 9 waiting, leave(4) returns {7}, while leave(9) returns nothing.
std::vector<int> TurnQueue::leave(int id) {
    if (holders_.erase(id) == 0) {
        const auto it = std::find(waiters_.begin(), waiters_.end(), id);
        if (it != waiters_.end()) waiters_.erase(it);
        return {};  // a waiter leaving frees no turn
    }
    return grantWhatFits();
}

// Lowered from 3 to 1 with three holders, it grants nothing until all three have left.
std::vector<int> TurnQueue::setLimit(int limit) {
    limit_ = std::max(1, limit);
    return grantWhatFits();
}

// Run after each change that could make room, so ids wait only while holders fill the limit.
std::vector<int> TurnQueue::grantWhatFits() {
    std::vector<int> granted;
    while (!waiters_.empty() && holders_.size() < static_cast<std::size_t>(limit_)) {
        granted.push_back(waiters_.front());
        holders_.insert(waiters_.front());
        waiters_.pop_front();
    }
    return granted;
}

}  // namespace karvel::host
