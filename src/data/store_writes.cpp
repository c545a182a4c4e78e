// The packets of a write and of its result, the batch applier the store keeper runs, and a node's
// side of the exchange over the keeper's socket.
#include "data/store_writes.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

namespace karvel::host {

namespace {

// Little-endian fields one after the other; a text is its length (4 bytes) and its bytes.
class PacketWriter {
  public:
    // The field is sizeof(Int) bytes wide, so the type given here and the one PacketReader reads
    // into must match. Widening to 64 bits first keeps a negative value's low bytes: a 32-bit -2
    // goes out as FE FF FF FF.
    template <typename Int>
    PacketWriter& integer(Int value) {
        auto bits = static_cast<std::uint64_t>(value);
        for (std::size_t i = 0; i < sizeof(Int); ++i, bits >>= 8)
            out_.push_back(static_cast<char>(bits & 0xFF));
        return *this;
    }
    PacketWriter& text(const std::string& value) {
        integer(static_cast<std::uint32_t>(value.size()));
        out_ += value;
        return *this;
    }
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

// Reads what PacketWriter wrote; once a field runs past the end, every later one fails too.
class PacketReader {
  public:
    explicit PacketReader(std::string_view in) : in_(in) {}
    template <typename Int>
    bool integer(Int& value) {
        // A failed read leaves value as it was and ok_ false from then on, which lets callers read
        // a run of fields and ask whole() once at the end.
        if (!ok_ || in_.size() < sizeof(Int)) return ok_ = false;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(Int); ++i)
            bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[i])) << (8 * i);
        value = static_cast<Int>(bits);
        in_.remove_prefix(sizeof(Int));
        return true;
    }
    bool text(std::string& value) {
        std::uint32_t size = 0;
        if (!integer(size) || in_.size() < size) return ok_ = false;
        value.assign(in_.substr(0, size));
        in_.remove_prefix(size);
        return true;
    }
    bool flag(bool& value) {
        std::uint8_t byte = 0;
        if (!integer(byte) || byte > 1) return ok_ = false;
        value = byte == 1;
        return true;
    }
    // Whether every field was there and nothing is left over.
    bool whole() const { return ok_ && in_.empty(); }

  private:
    std::string_view in_;
    bool ok_ = true;
};

}  // namespace

// No field carries a name or a number, so the order and widths here are the format, and
// decodeWrite must change in step. A forfeit ends after its hand; a save goes on with its change.
std::string encodeWrite(const StoreWrite& write) {
    PacketWriter out;
    out.integer(static_cast<std::uint8_t>(write.kind)).text(write.name).text(write.origin);
    if (write.kind == StoreWrite::Kind::Forfeit) return out.integer(write.hand).take();
    const CounterChange& c = write.change;
    out.integer(c.time).integer(c.kb).integer(c.flags).text(c.day);
    out.integer(static_cast<std::uint8_t>(c.open ? 1 : 0));
    if (c.open)
        out.integer(static_cast<std::uint8_t>(c.open->kind == WagerKind::Kb ? 1 : 0))
            .integer(c.open->stake)
            .integer(c.open->node)
            .text(c.open->wayIn);
    out.integer(static_cast<std::uint8_t>(c.settle ? 1 : 0));
    if (c.settle) out.integer(c.settle->hand).integer(c.settle->payout).text(c.settle->rank);
    return out.take();
}

std::optional<StoreWrite> decodeWrite(std::string_view packet) {
    PacketReader in(packet);
    StoreWrite write;
    std::uint8_t kind = 0;
    if (!in.integer(kind) || (kind != 1 && kind != 2)) return std::nullopt;
    write.kind = static_cast<StoreWrite::Kind>(kind);
    in.text(write.name);
    in.text(write.origin);
    if (write.kind == StoreWrite::Kind::Forfeit) {
        in.integer(write.hand);
        return in.whole() ? std::optional(write) : std::nullopt;
    }
    CounterChange& c = write.change;
    in.integer(c.time);
    in.integer(c.kb);
    in.integer(c.flags);
    in.text(c.day);
    bool hasOpen = false, hasSettle = false;
    // Both halves are needed: flag() is false when the byte is missing or neither 0 nor 1, hasOpen
    // is false when there is no opening. The fields inside are read unchecked, as whole() at the
    // end catches any that failed.
    if (in.flag(hasOpen) && hasOpen) {
        CounterChange::Opening open;
        bool kb = false;
        in.flag(kb);
        open.kind = kb ? WagerKind::Kb : WagerKind::Time;
        in.integer(open.stake);
        in.integer(open.node);
        in.text(open.wayIn);
        c.open = open;
    }
    if (in.flag(hasSettle) && hasSettle) {
        CounterChange::Settling settle;
        in.integer(settle.hand);
        in.integer(settle.payout);
        in.text(settle.rank);
        c.settle = settle;
    }
    return in.whole() ? std::optional(write) : std::nullopt;
}

std::string encodeResult(const StoreWriteResult& result) {
    PacketWriter out;
    out.integer(static_cast<std::uint8_t>(result.outcome))
        .text(result.error)
        .integer(result.saved.time)
        .integer(result.saved.kb)
        .integer(static_cast<std::uint8_t>(result.saved.openedHand ? 1 : 0));
    if (result.saved.openedHand) out.integer(*result.saved.openedHand);
    return out.integer(static_cast<std::uint8_t>(result.forfeited ? 1 : 0)).take();
}

std::optional<StoreWriteResult> decodeResult(std::string_view packet) {
    PacketReader in(packet);
    StoreWriteResult result;
    std::uint8_t outcome = 0;
    if (!in.integer(outcome) || outcome < 1 || outcome > 3) return std::nullopt;
    result.outcome = static_cast<StoreWriteResult::Outcome>(outcome);
    in.text(result.error);
    in.integer(result.saved.time);
    in.integer(result.saved.kb);
    bool opened = false;
    if (in.flag(opened) && opened) {
        std::int64_t hand = 0;
        in.integer(hand);
        result.saved.openedHand = hand;
    }
    in.flag(result.forfeited);
    return in.whole() ? std::optional(result) : std::nullopt;
}

namespace {

// The result packet carries no exception type, so StoreBusy is told apart here and becomes an
// outcome of its own; raise() turns it back into an exception on the node's side.
StoreWriteResult failure(const StoreError& e) {
    const bool busy = dynamic_cast<const StoreBusy*>(&e) != nullptr;
    return {.outcome = busy ? StoreWriteResult::Outcome::Busy : StoreWriteResult::Outcome::Failed,
            .error = e.what()};
}

}  // namespace

// results[i] answers writes[i] and starts as Done, so a write that succeeds fills in just its own
// field. Nothing is final until the commit: when the second of three writes fails, the results are
// Done, Failed, Done, but a commit that throws replaces all three with its error.
std::vector<StoreWriteResult> applyWrites(Database& db, std::span<const StoreWrite> writes) {
    std::vector<StoreWriteResult> results(writes.size());
    try {
        Transaction tx(db);
        for (std::size_t i = 0; i < writes.size(); ++i) {
            const StoreWrite& w = writes[i];
            db.exec("SAVEPOINT one_write");
            try {
                if (w.kind == StoreWrite::Kind::Forfeit)
                    results[i].forfeited = writeForfeit(db, w.hand);
                else
                    results[i].saved = writeChanges(db, w.name, w.origin, w.change);
                db.exec("RELEASE one_write");
            } catch (const StoreError& e) {
                // Undoes this write alone; when SQLite has rolled back the whole transaction
                // (a full disk), this throws in turn and every write is told.
                db.exec("ROLLBACK TO one_write");
                // ROLLBACK TO undoes the changes but leaves the savepoint open, so it has to be
                // released as well.
                db.exec("RELEASE one_write");
                results[i] = failure(e);
            }
        }
        tx.commit();
    } catch (const StoreError& e) {
        for (auto& r : results) r = failure(e);
    }
    return results;
}

// A process that has ended has no comm file, so getline fails and the answer is false. Linux keeps
// 15 characters of a name, so a longer savingTitle would never compare equal.
bool processIsSaving(pid_t pid) {
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    std::string name;
    return std::getline(comm, name) && name == savingTitle;
}

namespace {

// The process named savingTitle while it lives, and by its own name again after.
class SavingTitle {
  public:
    // prctl names the calling thread, while /proc/PID/comm shows the main thread's name, so
    // processIsSaving sees the title only when submit() runs on the main thread.
    SavingTitle() {
        ::prctl(PR_GET_NAME, own_);
        ::prctl(PR_SET_NAME, savingTitle);
    }
    ~SavingTitle() { ::prctl(PR_SET_NAME, own_); }
    SavingTitle(const SavingTitle&) = delete;
    SavingTitle& operator=(const SavingTitle&) = delete;

  private:
    char own_[17] = {};
};

}  // namespace

StoreWriter::StoreWriter(std::string address, std::string storeFile, std::chrono::milliseconds answerLimit)
    : address_(std::move(address)), storeFile_(std::move(storeFile)), answerLimit_(answerLimit) {}

// The send divides the two ways to fail. Before it, nullopt lets the caller write directly; after
// it the write may already be in the store, so an exception is thrown, since a direct write could
// then apply it a second time.
std::optional<StoreWriteResult> StoreWriter::submit(const StoreWrite& write) const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The leading NUL takes one byte of sun_path, which leaves 107 of Linux's 108 for the address.
    if (address_.empty() || address_.size() + 1 > sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path + 1, address_.data(), address_.size());
    // An abstract name is every byte the length covers, with no terminator, so passing sizeof addr
    // would make the trailing zeros part of the name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address_.size());
    // SOCK_SEQPACKET keeps packet boundaries, so one recv takes one whole answer and no length has
    // to be sent ahead of it.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Nothing has been sent until the packet is: any failure up to there leaves the write to the
    // store itself.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) return std::nullopt;
    // Abstract names have no file permissions, so another user's process could be listening; its
    // user is compared before the write goes out.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
        return std::nullopt;
    const std::string packet = encodeWrite(write);
    // Set before the send, so that the keeper never holds the write while this process still shows
    // its usual name. The destructor restores that name on a return and on a throw alike.
    const SavingTitle saving;
    if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size()))
        return std::nullopt;
    // Fixed once, so that polls interrupted by signals do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + answerLimit_;
    for (;;) {
        // Rounded up so that the last fraction of a millisecond is still waited for: 0.4 ms left
        // becomes 1, where truncation would give 0 and end the wait early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string answer(storeWritePacketLimit, '\0');
        const ssize_t got = ::recv(fd, answer.data(), answer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.resize(static_cast<std::size_t>(got));
        if (auto result = decodeResult(answer)) return result;
        // A connection carries one answer, so after one that cannot be decoded there is nothing
        // more to wait for.
        break;
    }
    throw StoreError(fmt::format("{}: the store keeper took a write and gave no result for it", storeFile_));
}

std::optional<SavedCounters> StoreWriter::save(const std::string& name, const std::string& origin,
                                               const CounterChange& change) {
    const auto result =
        submit({.kind = StoreWrite::Kind::Save, .name = name, .origin = origin, .change = change});
    if (!result) return std::nullopt;
    // A Busy or Failed result leaves by exception here, so nullopt keeps its one meaning for the
    // caller: the write was not sent.
    raise(*result);
    return result->saved;
}

std::optional<bool> StoreWriter::forfeit(std::int64_t hand) {
    const auto result = submit({.kind = StoreWrite::Kind::Forfeit, .name = {}, .origin = {}, .hand = hand});
    if (!result) return std::nullopt;
    raise(*result);
    return result->forfeited;
}

void StoreWriter::raise(const StoreWriteResult& result) {
    if (result.outcome == StoreWriteResult::Outcome::Busy) throw StoreBusy(result.error);
    if (result.outcome == StoreWriteResult::Outcome::Failed) throw StoreError(result.error);
}

}  // namespace karvel::host
