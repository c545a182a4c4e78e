// The ledger's decisions: a stake is what rises on a counter besides the minutes online and the
// payout of the settlement being written, and a settlement closes the hand opened last.
#include "session/ledger.h"

#include <utility>

namespace karvel::host {

// Both baselines start from the same record: one moves forward with each save, the other stays as
// the reference for the whole visit.
Ledger::Ledger(const UserAccount& start, std::string day, std::uint16_t node, std::string wayIn)
    : saved_(start), atStart_(start), day_(std::move(day)), node_(node), wayIn_(std::move(wayIn)) {}

// The two counts rise together so that changeToSave can subtract the minutes online from the
// counter's rise and not take them for a stake.
void Ledger::countMinute(UserAccount& account) {
    ++account.timeCounter;
    ++unsavedAccrual_;
}

void Ledger::noteLogLine(std::string_view text) {
    // A second settlement logged before the next save replaces the first.
    if (auto settlement = parseSettlement(text); settlement && !openHands_.empty())
        pendingSettlement_ = std::move(settlement);
}

std::optional<CounterChange> Ledger::changeToSave(const UserAccount& account, bool force) const {
    if (refused_) return std::nullopt;
    const std::int32_t time = account.timeCounter - saved_.timeCounter;
    const std::int32_t kb = account.kbCounter - saved_.kbCounter;
    // A pending settlement is enough to cause a save, even if it moves no counter.
    const bool onlyMinutesOnline =
        time == unsavedAccrual_ && kb == 0 && account.flags == saved_.flags && !pendingSettlement_;
    if (!force && onlyMinutesOnline && unsavedAccrual_ < accruedMinutesPerSave) return std::nullopt;

    CounterChange change{.time = time, .kb = kb, .flags = account.flags, .day = day_};
    // A settlement's payout has just come off its counter; what rises besides it and besides the
    // minutes online is a stake the game took.
    std::int32_t timeStake = time - unsavedAccrual_;
    std::int32_t kbStake = kb;
    if (pendingSettlement_ && !openHands_.empty()) {
        // With 3 unsaved minutes, a time payout of 20 and a new stake of 10, time is -7; less the
        // minutes that is -10, and adding the payout back leaves the stake, 10.
        const OpenHand& hand = openHands_.back();
        change.settle = CounterChange::Settling{
            .hand = hand.id, .payout = pendingSettlement_->payout, .rank = pendingSettlement_->rank};
        (pendingSettlement_->kind == WagerKind::Kb ? kbStake : timeStake) += pendingSettlement_->payout;
    }
    if (timeStake > 0 || kbStake > 0) {
        const bool isKb = timeStake <= 0;
        change.open = CounterChange::Opening{.kind = isKb ? WagerKind::Kb : WagerKind::Time,
                                             .stake = isKb ? kbStake : timeStake,
                                             .node = node_,
                                             .wayIn = wayIn_};
    }
    return change;
}

// The account must not change between changeToSave and this call, since its counters are
// overwritten here.
void Ledger::saved(UserAccount& account, const CounterChange& change, const SavedCounters& stored) {
    // If 40 was saved, the change was 5 and the store answers 55, the start moves up by 10. This
    // has to come before saved_ is replaced.
    atStart_.timeCounter += stored.time - (saved_.timeCounter + change.time);
    atStart_.kbCounter += stored.kb - (saved_.kbCounter + change.kb);
    account.timeCounter = stored.time;
    account.kbCounter = stored.kb;
    saved_ = account;
    unsavedAccrual_ = 0;
    // The settled hand goes before a new one is pushed, or the new one would be popped.
    if (change.settle) openHands_.pop_back();
    pendingSettlement_.reset();
    if (change.open && stored.openedHand)
        openHands_.push_back({*stored.openedHand, change.open->kind, change.open->stake});
}

std::vector<OpenHand> Ledger::closeOpenHands() {
    // The list is emptied even after a refusal.
    std::vector<OpenHand> hands = std::exchange(openHands_, {});
    if (refused_) hands.clear();
    return hands;
}

void Ledger::givenBack(UserAccount& account, const OpenHand& hand) {
    auto& counter = hand.kind == WagerKind::Kb ? account.kbCounter : account.timeCounter;
    auto& savedCounter = hand.kind == WagerKind::Kb ? saved_.kbCounter : saved_.timeCounter;
    // Lowering both figures alike keeps the unsaved difference: 50 against 47 with a stake of 10
    // becomes 40 against 37, still 3.
    counter -= hand.stake;
    savedCounter -= hand.stake;
}

}  // namespace karvel::host
