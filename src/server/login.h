// The login dialogue a network caller goes through before the visit: name and password for a
// caller we know, registration for a new one, the character set confirmed (and remembered), and
// the guard that keeps one account on one node at a time. Failed passwords are slowed down, and
// the whole dialogue has a deadline. Passwords live only as argon2id hashes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/ansi_encoder.h"
#include "data/account_store.h"
#include "data/credentials.h"
#include "data/host_log.h"
#include "data/online_mark.h"
#include "data/visit_claim.h"
#include "server/password_turns.h"
#include "session/connection.h"

namespace karvel::host {

// The wait after a failed password, given how many failures this address has had lately (this
// one included): one second at first, doubling from the third on, at most 30 seconds.
int failureDelayMs(int recentFailures);

struct LoginPolicy {
    std::string systemName;
    std::uint16_t node = 1;
    std::uint16_t defaultLevel = 10;
    std::filesystem::path onlineFolder;  // where the online marks live
    int maxAttempts = 3;
    int minPasswordLength = host::minPasswordLength;
    int maxPasswordLength = host::maxPasswordLength;
    int idleTimeoutMs = 120'000;  // no key for this long at a prompt ends the dialogue
    // The whole dialogue ends this long after it began, however steadily the caller types: a
    // caller who sends a key now and then must not hold a node for ever.
    int deadlineMs = 180'000;
    PasswordCost cost = PasswordCost::interactive();
    int recentFailures = 0;  // failed passwords from this address before this connection
    // The wait after a failed password; false when the caller is gone. Empty: waitUnlessGone on
    // the connection.
    std::function<bool(int ms)> waitMs;
    std::function<void()> onFailure;  // told of every failed password (for the address's count)
    // Where each password check and hash waits for its turn; null: at once (NoWaitTurns).
    PasswordTurns* turns = nullptr;
    // Monotonic milliseconds for the idle limit and the deadline; empty: the steady clock.
    std::function<std::int64_t()> nowMs;
};

enum class LoginEnd {
    LoggedIn,
    TooManyFailures,  // three attempts failed
    Gone,             // the caller hung up
    TimedOut,         // the caller stopped typing
    TooSlow,          // the login as a whole took longer than its deadline
    NotRecorded,      // the store refused a new caller's registration (a full disk)
};

struct LoginResult {
    LoginEnd end = LoginEnd::Gone;
    std::string name;  // as stored
    Charset charset = Charset::Cp437;
    bool registered = false;
    int failures = 0;
    bool endedWaiting = false;           // the login ended while waiting for a turn to check a password
    std::optional<OnlineMarker> marker;  // held for the whole visit
};

// Runs the dialogue. `charset` and `source` are what the probe found (a saved choice of the
// caller overrides them); `typedAhead` are keys the caller typed during the probe.
LoginResult runLogin(Connection& connection, AccountStore& store, HostLog* log, const LoginPolicy& policy,
                     Charset charset, const std::string& detectedHow, const std::string& typedAhead);

// The dialogue's character-set question on its own, for the caller `name` who logged in another
// way (an SSH password or key): their saved choice if any, else `charset` as `detectedHow` says,
// shown with a sample; C switches it and a switch is saved. nullopt when the caller is gone or
// stayed silent past the policy's limits (told goodbye).
std::optional<Charset> askCharset(Connection& connection, AccountStore& store, HostLog* log,
                                  const LoginPolicy& policy, const std::string& name, Charset charset,
                                  const std::string& detectedHow, const std::string& typedAhead);

// Waits `ms` on the connection, dropping whatever the caller types meanwhile; returns false as soon
// as the caller is gone (so a node is not kept busy waiting for somebody who hung up), true once
// the time is over. `nowMs` as in LoginPolicy.
bool waitUnlessGone(Connection& connection, int ms, const std::function<std::int64_t()>& nowMs = {});

// The log's line for a caller refused because they are on another node already (the words they
// get are visit_claim.h's alreadyOnlineWords), the same for every way in that refuses on the
// caller's line.
std::string alreadyOnlineLogText(std::string_view peer);

const char* charsetName(Charset charset);  // "UTF-8", "CP437"
std::optional<Charset> charsetFromStored(const std::optional<std::string>& stored);
std::string charsetToStored(Charset charset);  // "utf8", "cp437"

}  // namespace karvel::host
