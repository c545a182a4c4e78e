// Writes to the account store made by one writer for many nodes. Under karvel serve the store keeper
// takes every node's save and forfeit, puts all that arrived meanwhile into one transaction with one
// sync, and answers each node once its change is durable: a thousand nodes saving at the same
// moment then cost about what one save costs, where each writing for itself would take the write
// lock in turn and poll for it meanwhile.
//
// A node reaches the keeper by a Unix socket in the abstract namespace, one connection a write:
// one packet there (the write), one packet back (its result). A node that finds no keeper there
// writes directly, as karvel play and karvel door always do; one whose write was sent but not
// answered cannot know whether it landed, and counts it as a failed write.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/account_store.h"

namespace karvel::host {

// One write of a node: a save of a visit's changes, or a forfeit of an open hand.
struct StoreWrite {
    enum class Kind : std::uint8_t { Save = 1, Forfeit = 2 };
    Kind kind = Kind::Save;
    std::string name;
    std::string origin;
    CounterChange change{};  // a save's
    std::int64_t hand = 0;   // a forfeit's
};

struct StoreWriteResult {
    enum class Outcome : std::uint8_t { Done = 1, Busy = 2, Failed = 3 };
    Outcome outcome = Outcome::Done;
    std::string error;       // why, unless done
    SavedCounters saved{};   // a save's, when done
    bool forfeited = false;  // a forfeit's: whether the hand was open
};

// The packets, as pure codecs: decoding a packet that is not whole and well formed gives nullopt.
std::string encodeWrite(const StoreWrite& write);
std::optional<StoreWrite> decodeWrite(std::string_view packet);
std::string encodeResult(const StoreWriteResult& result);
std::optional<StoreWriteResult> decodeResult(std::string_view packet);

// Applies the writes in one transaction, each in a savepoint of its own: one that fails is undone
// alone and told why, the others are committed together. When the transaction cannot begin or
// commit, every write is told so (Busy when the database stayed locked).
std::vector<StoreWriteResult> applyWrites(Database& db, std::span<const StoreWrite> writes);

// The process name (/proc/PID/comm) of a node while it waits for the keeper's word that its write
// is durable: a server that stops gives such a node the time its write takes before it kills it.
inline constexpr const char* savingTitle = "karvel-saving";
// Whether process `pid` is waiting so now.
bool processIsSaving(pid_t pid);

// The largest packet either side sends or takes.
inline constexpr std::size_t storeWritePacketLimit = 16 * 1024;

// A node's way to the keeper at `address` (a name in the abstract namespace, without its leading
// NUL byte) for the store `storeFile` (named in its errors).
class StoreWriter final : public WriteDelegate {
  public:
    StoreWriter(std::string address, std::string storeFile,
                std::chrono::milliseconds answerLimit = std::chrono::seconds(60));
    const std::string& address() const { return address_; }

    // Hands the write to the keeper and waits for its result. nullopt when nothing was sent (no
    // keeper listens there, or the one there is not of this user): the caller writes directly.
    // Throws StoreError when the write was sent and no result came within the limit.
    std::optional<StoreWriteResult> submit(const StoreWrite& write) const;

    // WriteDelegate: a result other than done is thrown as StoreBusy or StoreError.
    std::optional<SavedCounters> save(const std::string& name, const std::string& origin,
                                      const CounterChange& change) override;
    std::optional<bool> forfeit(std::int64_t hand) override;

  private:
    static void raise(const StoreWriteResult& result);

    std::string address_;
    std::string storeFile_;
    std::chrono::milliseconds answerLimit_;
};

}  // namespace karvel::host
