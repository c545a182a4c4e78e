// The login dialogue over a connection.
#include "server/login.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "codec/line_editor.h"
#include "data/credentials.h"
#include "host/cp437.h"
#include "host/vocabulary.h"

namespace karvel::host {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int maxNamePrompts = 10;

struct CallerGone {};
struct CallerIdle {};
struct LoginTooSlow {};
struct RegistrationNotRecorded {};

constexpr const char* notRecordedWords =
    "The system cannot record your registration; please try again later.";

std::function<std::int64_t()> clockOrSteady(const std::function<std::int64_t()>& nowMs) {
    if (nowMs) return nowMs;
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    };
}

// The dialogue's side of the line: text out through the encoder, keys and lines in, with the
// idle limit on every wait and the dialogue's deadline on every key.
class Prompter {
  public:
    // `beforeWait` runs whenever the dialogue is about to wait for the caller.
    Prompter(Connection& connection, Charset charset, const LoginPolicy& policy, std::string typedAhead,
             std::function<void()> beforeWait)
        : connection_(connection),
          beforeWait_(std::move(beforeWait)),
          encoder_(charset),
          idleTimeoutMs_(policy.idleTimeoutMs),
          nowMs_(clockOrSteady(policy.nowMs)),
          deadline_(nowMs_() + policy.deadlineMs),
          buffer_(std::move(typedAhead)) {}

    // What is left of the dialogue's time, in milliseconds (0 once it is over).
    int msLeft() const { return static_cast<int>(std::max<std::int64_t>(0, deadline_ - nowMs_())); }
    const std::function<std::int64_t()>& clock() const { return nowMs_; }

    // Text for the caller, sent with whatever follows it up to the next wait for the caller (or
    // flush): the end of a line and the prompt after it leave in one write, which Nagle's algorithm
    // would otherwise hold back until the caller's delayed acknowledgement of the first.
    void say(std::string_view cp437) { encoder_.text(cp437); }
    void flush() {
        connection_.send(encoder_.take());
        if (!connection_.flush()) throw CallerGone{};
    }
    void setCharset(Charset charset) { encoder_.setCharset(charset); }
    Charset charset() const { return encoder_.charset(); }
    // Type-ahead is dropped after a failure, so a queued guess cannot skip the wait.
    void discardTypedAhead() {
        std::string in;
        connection_.receive(in, 0);
        buffer_.clear();
    }

    std::string line(int maxLength, LineMode mode) {
        LineEditor editor(maxLength, mode);
        while (!editor.done()) {
            const std::string echo = editor.feed(nextKey());
            if (!echo.empty()) say(echo);
        }
        say("\n");
        return editor.text();
    }

    // One key out of `keys` (letters in either case), returned as listed.
    char key(std::string_view keys) {
        for (;;) {
            const auto typed = static_cast<char>(nextKey());
            for (char k : keys)
                if (std::toupper(static_cast<unsigned char>(k)) ==
                    std::toupper(static_cast<unsigned char>(typed)))
                    return k;
        }
    }

  private:
    // The next typed byte; escape sequences (cursor keys) are dropped whole.
    std::uint8_t nextKey() {
        for (;;) {
            const auto byte = static_cast<std::uint8_t>(nextByte());
            if (byte != 0x1B) return byte;
            skipEscapeSequence();
        }
    }
    void skipEscapeSequence() {
        const char second = nextByte();
        if (second != '[' && second != 'O') return;
        for (int i = 0; i < 16; ++i) {
            const char c = nextByte();
            if (c >= 0x40 && c <= 0x7E) return;
        }
    }
    char nextByte() {
        const std::int64_t idleEnd = nowMs_() + idleTimeoutMs_;
        for (;;) {
            // Checked for every key, so that a caller who keeps the buffer full is stopped too.
            const std::int64_t now = nowMs_();
            if (now >= deadline_) throw LoginTooSlow{};
            if (!buffer_.empty()) break;
            if (now >= idleEnd) throw CallerIdle{};
            const std::int64_t left = std::min(idleEnd, deadline_) - now;
            flush();
            beforeWait_();
            if (!connection_.receive(buffer_, static_cast<int>(left))) throw CallerGone{};
        }
        const char c = buffer_.front();
        buffer_.erase(0, 1);
        return c;
    }

    Connection& connection_;
    std::function<void()> beforeWait_;
    AnsiEncoder encoder_;
    int idleTimeoutMs_;
    std::function<std::int64_t()> nowMs_;
    std::int64_t deadline_;
    std::string buffer_;
};

class Dialogue {
  public:
    Dialogue(Connection& connection, AccountStore& store, HostLog* log, const LoginPolicy& policy,
             Charset charset, std::string detectedHow, const std::string& typedAhead)
        : connection_(connection),
          store_(store),
          log_(log),
          policy_(policy),
          // A caller at a prompt may take minutes; meanwhile the node holds no connection to the
          // store, whose every lock would otherwise weigh on the saves of all the other nodes.
          io_(connection, charset, policy, typedAhead, [&store] { letGoOfStore(store); }),
          detectedHow_(std::move(detectedHow)) {}

    LoginResult run() {
        try {
            io_.say(fmt::format("\nKarvel {} on ", versionText));
            io_.say(policy_.systemName);
            io_.say(fmt::format(", node {}.\n", policy_.node));
            attempts();
        } catch (const CallerGone&) {
            result_.end = LoginEnd::Gone;
        } catch (const CallerIdle&) {
            result_.end = LoginEnd::TimedOut;
            farewell("\nNo key for a while. Goodbye.\n");
        } catch (const LoginTooSlow&) {
            result_.end = LoginEnd::TooSlow;
            farewell("\nThe time for logging in is up. Goodbye.\n");
        } catch (const RegistrationNotRecorded&) {
            result_.end = LoginEnd::NotRecorded;
        }
        // Whatever the dialogue said last (its farewell too) leaves now, before the visit or the
        // hang-up.
        try {
            io_.flush();
        } catch (const CallerGone&) {
        }
        return std::move(result_);
    }

    // The character-set question alone, for a caller who proved who they are before the
    // dialogue (an SSH password or key): nullopt when they left or stayed silent too long.
    std::optional<Charset> askCharset(const std::string& name) {
        try {
            const auto record = store_.find(name);
            if (!record) return io_.charset();
            chooseCharset(*record);
            return io_.charset();
        } catch (const CallerGone&) {
            return std::nullopt;
        } catch (const CallerIdle&) {
            farewell("\nNo key for a while. Goodbye.\n");
        } catch (const LoginTooSlow&) {
            farewell("\nThe time for logging in is up. Goodbye.\n");
        }
        return std::nullopt;
    }

  private:
    void farewell(std::string_view words) { io_.say(words); }

    void attempts() {
        for (int prompt = 0; prompt < maxNamePrompts; ++prompt) {
            if (attemptsUsed_ >= policy_.maxAttempts) break;
            io_.say("\nYour name: ");
            const std::string name =
                tidyName(io_.line(static_cast<int>(maxLoginNameLength) + 8, LineMode::Text));
            if (name.empty()) continue;
            if (auto problem = loginNameProblem(name)) {
                io_.say(*problem + "\n");
                continue;
            }
            std::optional<CallerRecord> record = store_.find(name);
            if (!record) {
                if (!offerRegistration(name)) continue;
                record = store_.find(name);
                if (!record) continue;
            } else if (!checkPassword(*record)) {
                continue;
            }
            if (!claimNode(record->name)) continue;
            chooseCharset(*record);
            result_.end = LoginEnd::LoggedIn;
            result_.name = record->name;
            result_.charset = io_.charset();
            write(record->name, fmt::format("Login from {}{}", connection_.peer(),
                                            result_.registered ? " (new caller)" : ""));
            return;
        }
        result_.end = LoginEnd::TooManyFailures;
        io_.say("\nToo many failed attempts. Goodbye.\n");
    }

    bool checkPassword(const CallerRecord& record) {
        io_.say("Password: ");
        const std::string password = io_.line(policy_.maxPasswordLength, LineMode::Hidden);
        if (!record.passwordHash) {
            // Accounts made at the console have no password; nobody may take one over the network.
            ++attemptsUsed_;
            io_.say("That account has no password for callers from outside. Ask the system operator.\n");
            write(record.name,
                  fmt::format("Login refused from {}: account has no password", connection_.peer()));
            return false;
        }
        if (withTurn([&] { return verifyPassword(*record.passwordHash, password); })) return true;
        ++attemptsUsed_;
        ++result_.failures;
        write(record.name, fmt::format("Failed login from {}", connection_.peer()));
        if (policy_.onFailure) policy_.onFailure();
        // The wait ends early when the caller hangs up, and never outlasts the dialogue's deadline.
        const int delay = std::min(failureDelayMs(policy_.recentFailures + result_.failures), io_.msLeft());
        letGoOfStore(store_);
        io_.flush();
        const bool stayed =
            policy_.waitMs ? policy_.waitMs(delay) : waitUnlessGone(connection_, delay, io_.clock());
        if (!stayed) throw CallerGone{};
        io_.discardTypedAhead();
        io_.say("Wrong name or password.\n");
        return false;
    }

    bool offerRegistration(const std::string& name) {
        io_.say(fmt::format("There is no caller called {}. Register as a new caller (Y/N)? ", name));
        const char answer = io_.key("YN");
        io_.say(answer == 'Y' ? "Yes\n" : "No\n");
        if (answer != 'Y') return false;
        std::string password;
        for (int round = 0;; ++round) {
            if (round == 3) {
                ++attemptsUsed_;
                io_.say("Registration abandoned.\n");
                return false;
            }
            io_.say(fmt::format("Choose a password ({} characters or more): ", policy_.minPasswordLength));
            password = io_.line(policy_.maxPasswordLength, LineMode::Hidden);
            if (static_cast<int>(password.size()) < policy_.minPasswordLength) {
                io_.say(fmt::format("That is shorter than {} characters.\n", policy_.minPasswordLength));
                continue;
            }
            io_.say("Type it again: ");
            if (io_.line(policy_.maxPasswordLength, LineMode::Hidden) == password) break;
            io_.say("The two did not match.\n");
        }
        const std::string hash = withTurn([&] { return hashPassword(password, policy_.cost); });
        try {
            // The caller and the password in one transaction: a store that refuses leaves no
            // account without its password behind.
            store_.create(name, policy_.defaultLevel, 0, today(), "", hash);
        } catch (const StoreError& e) {
            if (!store_.find(name)) {
                // Not taken: the store could not write (a full disk). The caller is told, as a
                // refused save of a game tells them, and the login ends.
                write(name,
                      fmt::format("registration from {} not recorded: {}", connection_.peer(), e.what()));
                io_.say(std::string("\n") + notRecordedWords + "\n");
                throw RegistrationNotRecorded{};
            }
            // Someone on another node took the name a moment ago.
            io_.say("That name was taken just now. Please choose another.\n");
            return false;
        }
        result_.registered = true;
        write(name, fmt::format("New caller registered from {}", connection_.peer()));
        io_.say(fmt::format("Welcome, {}.\n", name));
        return true;
    }

    // Runs a password check or hash once the turns allow it. The wait for the turn is bounded like
    // a prompt: by the idle limit (the caller's last key came just now) and by the deadline.
    template <typename Hash>
    auto withTurn(Hash hash) -> decltype(hash()) {
        static NoWaitTurns noWait;
        PasswordTurns& turns = policy_.turns != nullptr ? *policy_.turns : noWait;
        const int deadlineLeft = io_.msLeft();
        const bool idleFirst = policy_.idleTimeoutMs < deadlineLeft;
        TurnWait wait = TurnWait::Gone;
        letGoOfStore(store_);
        // What the caller's Enter ended shows before the check, which may take a while.
        io_.flush();
        try {
            wait = turns.take(connection_, idleFirst ? policy_.idleTimeoutMs : deadlineLeft, [this] {
                io_.say("Other callers' passwords are being checked first. One moment, please...\n");
                io_.flush();
            });
        } catch (const CallerGone&) {
            result_.endedWaiting = true;
            throw;
        }
        if (wait != TurnWait::Granted) {
            result_.endedWaiting = true;
            if (wait == TurnWait::Gone) throw CallerGone{};
            if (idleFirst) throw CallerIdle{};
            throw LoginTooSlow{};
        }
        struct GiveBack {
            PasswordTurns& turns;
            ~GiveBack() { turns.giveBack(); }
        } giveBack{turns};
        return hash();
    }

    bool claimNode(const std::string& name) {
        result_.marker = OnlineMarker::claim(policy_.onlineFolder, name);
        if (result_.marker) return true;
        ++attemptsUsed_;
        io_.say(alreadyOnlineWords(name) + "\n");
        write(name, alreadyOnlineLogText(connection_.peer()));
        return false;
    }

    // Shows the character set with a sample; C switches it, and a switch is remembered.
    void chooseCharset(const CallerRecord& record) {
        std::string how = detectedHow_;
        if (auto saved = charsetFromStored(record.charset)) {
            io_.setCharset(*saved);
            how = "your saved choice";
        }
        bool switched = false;
        for (;;) {
            const Charset other = io_.charset() == Charset::Utf8 ? Charset::Cp437 : Charset::Utf8;
            io_.say(fmt::format("\nCharacter set {}, {}. Boxes and shades: ", charsetName(io_.charset()),
                                switched ? "your choice" : how));
            io_.say("\xDA\xC4\xC4\xBF \xB0\xB1\xB2\xDB");
            io_.say(fmt::format("\nPress Enter to go on, or C for {}: ", charsetName(other)));
            if (io_.key("\rC") == '\r') break;
            io_.say("\n");
            io_.setCharset(other);
            switched = true;
        }
        io_.say("\n");
        if (switched) store_.setCharset(record.name, charsetToStored(io_.charset()));
    }

    void write(const std::string& caller, const std::string& text) {
        if (log_ != nullptr) log_->write(policy_.node, caller, text);
    }

    Connection& connection_;
    AccountStore& store_;
    HostLog* log_;
    const LoginPolicy& policy_;
    Prompter io_;
    std::string detectedHow_;
    LoginResult result_;
    int attemptsUsed_ = 0;
};

}  // namespace

int failureDelayMs(int recentFailures) {
    if (recentFailures < 3) return 1000;
    return std::min(30'000, 2000 << std::min(recentFailures - 3, 4));
}

LoginResult runLogin(Connection& connection, AccountStore& store, HostLog* log, const LoginPolicy& policy,
                     Charset charset, const std::string& detectedHow, const std::string& typedAhead) {
    return Dialogue(connection, store, log, policy, charset, detectedHow, typedAhead).run();
}

std::optional<Charset> askCharset(Connection& connection, AccountStore& store, HostLog* log,
                                  const LoginPolicy& policy, const std::string& name, Charset charset,
                                  const std::string& detectedHow, const std::string& typedAhead) {
    return Dialogue(connection, store, log, policy, charset, detectedHow, typedAhead).askCharset(name);
}

bool waitUnlessGone(Connection& connection, int ms, const std::function<std::int64_t()>& nowMs) {
    const auto now = clockOrSteady(nowMs);
    const std::int64_t end = now() + ms;
    std::string dropped;
    for (;;) {
        const std::int64_t left = end - now();
        if (left <= 0) return true;
        if (!connection.receive(dropped, static_cast<int>(left))) return false;
        dropped.clear();
    }
}

std::string alreadyOnlineLogText(std::string_view peer) {
    return fmt::format("Second login refused from {}: already online", peer);
}

const char* charsetName(Charset charset) {
    return charset == Charset::Utf8 ? "UTF-8" : "CP437";
}

std::optional<Charset> charsetFromStored(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    if (*stored == "utf8") return Charset::Utf8;
    if (*stored == "cp437") return Charset::Cp437;
    return std::nullopt;
}

std::string charsetToStored(Charset charset) {
    return charset == Charset::Utf8 ? "utf8" : "cp437";
}

}  // namespace karvel::host
