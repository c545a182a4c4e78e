// The visit's ledger: what the caller's counters held at the last save, the hands whose stakes the
// store holds and that are not yet settled, the settlement the game has just logged, and whether the
// store has refused a save. From the counters the game changed since the last save it works out the
// stake a hand opened and the settlement that closed one, so the store is told what each change was.
// It makes no store call and no system call of its own: the node session writes what the ledger
// hands it, and tells it what the store answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/account_store.h"
#include "data/hand_text.h"
#include "host/host_services.h"

namespace karvel::host {

// Minutes online are counted as each one passes (the time-left notices and the end of the caller's
// time go by them) but written with the next other change, or once this many have gathered: a node
// idle at a prompt opens the store every few minutes, not every minute, which is most of what
// thousands of idle callers cost the server. A node that dies leaves at most this many less one
// minutes uncounted, in the caller's favour; stakes and payouts are written at once, as ever.
inline constexpr std::int32_t accruedMinutesPerSave = 5;

// A hand whose stake the store holds, not yet settled.
struct OpenHand {
    std::int64_t id;
    WagerKind kind;
    std::int32_t stake;
};

class Ledger {
  public:
    // `start` is the caller's record as the store gave it at the start of the visit; `day` the day
    // its counters count; `node` and `wayIn` go with every stake into the hand journal.
    Ledger(const UserAccount& start, std::string day, std::uint16_t node, std::string wayIn);

    // One more minute online, counted into the caller's time counter.
    void countMinute(UserAccount& account);

    // The game's log line: a settlement while a hand is open is written with the next save (its
    // payout has just come off the counter); any other line, or one with no hand open, is nothing.
    void noteLogLine(std::string_view text);

    // What a save now would write: the counters' changes since the last save, the hand a stake
    // opened, the settlement that closed the last open hand. Nothing when the store has refused a
    // save, or (unless `force`) when only fewer than accruedMinutesPerSave minutes online changed.
    std::optional<CounterChange> changeToSave(const UserAccount& account, bool force) const;

    // The store took `change` and answered `stored`. The counters follow the store's figures, which
    // hold whatever an operator changed meanwhile; the visit's own changes since the start stay.
    void saved(UserAccount& account, const CounterChange& change, const SavedCounters& stored);

    // The store refused a save: it keeps what it had at the last good one, and this visit writes
    // nothing more (changeToSave says nothing, closeOpenHands hands nothing over).
    void refuse() { refused_ = true; }
    bool refused() const { return refused_; }

    bool handInPlay() const { return !openHands_.empty(); }

    // The hands this visit leaves open, for the store to forfeit or void; none after a refusal,
    // since the store is not written again (the next start on the data folder forfeits them).
    // The ledger holds no hand afterwards.
    std::vector<OpenHand> closeOpenHands();

    // The store has given `hand`'s stake back: the visit's figures follow, and later saves add only
    // what changes after this.
    void givenBack(UserAccount& account, const OpenHand& hand);

    // The record as last written, and as it was at the start of the visit (moved by whatever an
    // operator changed in the store meanwhile).
    const UserAccount& lastSaved() const { return saved_; }
    const UserAccount& atStart() const { return atStart_; }

  private:
    UserAccount saved_;
    UserAccount atStart_;
    std::string day_;
    std::uint16_t node_;
    std::string wayIn_;
    std::int32_t unsavedAccrual_ = 0;  // minutes counted since the last save
    std::vector<OpenHand> openHands_;
    std::optional<Settlement> pendingSettlement_;
    bool refused_ = false;
};

}  // namespace karvel::host
