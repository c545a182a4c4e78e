// Who may check a password now: at most `limit` nodes hold a turn at once, the others wait in the
// order they asked. Pure bookkeeping over the nodes' ids; the server's parent feeds it what its
// nodes say and tells each node its turn.
#pragma once

#include <cstddef>
#include <deque>
#include <set>
#include <vector>

namespace karvel::host {

class TurnQueue {
  public:
    explicit TurnQueue(int limit);

    // Each change returns the ids it gave a turn to, first asker first.

    // `id` asks for a turn; an id that holds one or waits already changes nothing.
    std::vector<int> ask(int id);
    // `id` is done with its turn, or gone: a turn it held is free, a place it had in the line is
    // given up. An id the queue does not know changes nothing.
    std::vector<int> leave(int id);
    // A new limit (at least 1); turns held beyond it run to their end.
    std::vector<int> setLimit(int limit);

    bool holds(int id) const { return holders_.count(id) != 0; }
    bool waits(int id) const;
    int limit() const { return limit_; }
    std::size_t holding() const { return holders_.size(); }
    std::size_t waiting() const { return waiters_.size(); }

  private:
    std::vector<int> grantWhatFits();

    int limit_;
    std::set<int> holders_;
    std::deque<int> waiters_;
};

}  // namespace karvel::host
