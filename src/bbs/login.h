// The login dialogue a network caller goes through before the visit: name and password for a
// caller we know, registration for a new one, the character set confirmed (and remembered), and
// the guard that keeps one account on one node at a time. Passwords live only as argon2id hashes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bbs/account_store.h"
#include "bbs/ansi_encoder.h"
#include "bbs/connection.h"
#include "bbs/host_log.h"

namespace karvel::bbs {

// What hashing a password may spend. Verification reads the cost from the hash itself.
struct PasswordCost {
    unsigned long long opsLimit;
    std::size_t memLimit;
    static PasswordCost interactive();  // libsodium's interactive limits: what callers get
    static PasswordCost minimal();      // the least argon2id allows: for tests only
};

// An argon2id hash in libsodium's string form ("$argon2id$v=19$..."); throws std::runtime_error
// when the memory for it cannot be had.
std::string hashPassword(std::string_view password, const PasswordCost& cost = PasswordCost::interactive());
bool verifyPassword(const std::string& hash, std::string_view password);

// A typed name with outer blanks cut and inner runs of blanks made one.
std::string tidyName(std::string_view typed);
// Why a (tidied) name cannot be used, or nullopt when it can.
std::optional<std::string> nameProblem(std::string_view name);

// The mark that an account is on a node: an exclusive lock on a file of its own in `folder`, so
// the kernel lets go of it however the node's process ends.
class OnlineMarker {
  public:
    // nullopt while another process holds the mark for this name (in any case).
    static std::optional<OnlineMarker> claim(const std::filesystem::path& folder, std::string_view name);
    ~OnlineMarker();
    OnlineMarker(OnlineMarker&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OnlineMarker& operator=(OnlineMarker&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    OnlineMarker(const OnlineMarker&) = delete;
    OnlineMarker& operator=(const OnlineMarker&) = delete;

  private:
    explicit OnlineMarker(int fd) : fd_(fd) {}
    int fd_;
};

// The wait after a failed password, given how many failures this address has had lately (this
// one included): one second at first, doubling from the third on, at most 30 seconds.
int failureDelayMs(int recentFailures);

struct LoginPolicy {
    std::string systemName;
    std::uint16_t node = 1;
    std::uint16_t defaultLevel = 10;
    std::filesystem::path onlineFolder;  // where the online marks live
    int maxAttempts = 3;
    int minPasswordLength = 8;
    int maxPasswordLength = 64;
    int idleTimeoutMs = 120'000;  // no key for this long at a prompt ends the dialogue
    PasswordCost cost = PasswordCost::interactive();
    int recentFailures = 0;  // failed passwords from this address before this connection
    std::function<void(int ms)> sleepMs;
    std::function<void()> onFailure;  // told of every failed password (for the address's count)
};

enum class LoginEnd {
    LoggedIn,
    TooManyFailures,  // three attempts failed
    Gone,             // the caller hung up
    TimedOut,         // the caller stopped typing
};

struct LoginResult {
    LoginEnd end = LoginEnd::Gone;
    std::string name;  // as stored
    Charset charset = Charset::Cp437;
    bool registered = false;
    int failures = 0;
    std::optional<OnlineMarker> marker;  // held for the whole visit
};

// Runs the dialogue. `charset` and `source` are what the probe found (a saved choice of the
// caller overrides them); `typedAhead` are keys the caller typed during the probe.
LoginResult runLogin(Connection& connection, AccountStore& store, HostLog* log, const LoginPolicy& policy,
                     Charset charset, const std::string& detectedHow, const std::string& typedAhead);

const char* charsetName(Charset charset);  // "UTF-8", "CP437"
std::optional<Charset> charsetFromStored(const std::optional<std::string>& stored);
std::string charsetToStored(Charset charset);  // "utf8", "cp437"

}  // namespace karvel::bbs
