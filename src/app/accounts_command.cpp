// karvel accounts: what a system operator needs to look after the callers.
#include <fmt/format.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/command_registry.h"
#include "data/caller_keys.h"
#include "data/data_folder.h"
#include "server/login.h"
#include "session/password_entry.h"

namespace karvel::app {

namespace {

// One instance is shared by all the subcommands: setupAccounts creates it, CLI11 writes the parsed
// arguments into it, and the callback of the chosen subcommand reads it. Several subcommands bind
// the same name field, which works because just one of them runs per command line.
struct AccountsOptions {
    std::string data = "karvel-data";
    std::string name;
    std::string from;  // the caller's origin: '' for our own callers, a BBS's tag for a door's
    // Stands for no level given. It lies outside 0 to 65535, so set refuses it should it ever get
    // that far.
    int level = -1;
    std::string keyLine;   // key add: the authorized_keys line, else the standard input's lines
    std::string keyWhich;  // key remove: the number in the list, or the fingerprint
};

// How the list and the messages show a caller's origin.
std::string fromText(const std::string& origin) {
    // The dash keeps the From column filled for our own callers. It is for display alone: the
    // lookups use the empty string for them, not "-".
    return origin.empty() ? "-" : origin;
}

// Turns a failure to open the folder into the command's own error. The try covers the opening and
// no more; what the store throws later is caught in guarded.
host::DataFolder openFolder(const AccountsOptions& options) {
    try {
        return host::openDataFolder(options.data, false);
    } catch (const std::runtime_error& e) {
        throw CommandFailure(e.what());
    }
}

// The caller the operator names: with --from, the name under that tag; else the form every tool
// shows ("[DOORS]Ada" for Ada from DOORS), or our own caller of that name. Names are typed in
// UTF-8 and kept in CP437: both spellings are looked for.
host::CallerRecord existing(host::DataFolder& folder, const AccountsOptions& options) {
    // The converted spelling is tried first and the name as typed second. A name the conversion
    // leaves unchanged is looked up once.
    std::vector<std::string> spellings{host::nameFromOperator(options.name)};
    if (spellings.front() != options.name) spellings.push_back(options.name);
    std::optional<host::CallerRecord> record;
    for (const std::string& name : spellings) {
        // With --from the name is taken as it stands, so a "[TAG]" in front of it is not split off
        // here.
        if (!options.from.empty()) {
            record = folder.store->find(name, options.from);
        } else {
            // The tagged reading wins over the plain one. "[DOORS]Ada" is first looked for as Ada
            // from DOORS; if there is none, one of our own callers whose whole name is
            // "[DOORS]Ada" can still be found.
            if (const auto shown = host::splitShownName(name))
                record = folder.store->find(shown->name, shown->origin);
            if (!record) record = folder.store->find(name, "");
        }
        // Callers get the record as onDay gives it for today, not as the store returned it, so the
        // figures they print are today's. Nothing is written back here.
        if (record) return host::onDay(*record, host::today());
    }
    // Both messages quote the name as the operator typed it, not the converted spelling.
    if (options.from.empty())
        throw CommandFailure(fmt::format("there is no caller named \"{}\"", options.name));
    throw CommandFailure(fmt::format("there is no caller named \"{}\" from {}", options.name, options.from));
}

// How the tools show a caller: "[TAG]name" for one from elsewhere, as the log, who and report do.
std::string shownName(const host::CallerRecord& record) {
    // The key is put together first and converted for display afterwards, so that tag and name go
    // through the same conversion.
    return host::operatorText(host::callerKey(record.name, record.origin));
}

// What kind of caller another origin's is: a tag of karvel.toml's [[trusted_bbs]] is a linked
// BBS whose callers come by rlogin; any other is a BBS that runs karvel door.
std::string originKind(const host::Config& config, const std::string& origin) {
    // Tags are compared without regard to ASCII case. The answer follows the present
    // configuration: once a tag is taken out of karvel.toml, its callers are described as door
    // callers.
    for (const auto& linked : config.trustedBbses)
        if (::strcasecmp(linked.tag.c_str(), origin.c_str()) == 0) return "a linked BBS's caller, by rlogin";
    return "a door caller";
}

std::string levelList(const host::Config& config) {
    std::string list;
    // The separator goes in front of every entry but the first: levels 10 and 20 give "10, 20",
    // and an empty table gives an empty string.
    for (const auto& entry : config.levels)
        list += fmt::format("{}{}", list.empty() ? "" : ", ", entry.level);
    return list;
}

void list(const AccountsOptions& options) {
    auto folder = openFolder(options);
    const auto callers = folder.store->list();
    fmt::print("{:<30} {:<8} {:>5} {:>9} {:>9}\n", "Caller", "From", "Level", "Min used", "Kb used");
    for (const auto& found : callers) {
        // Each record is brought to today for display only; the store keeps what it had. Without
        // this, a caller who last played on an earlier day would be shown with that day's figures.
        const auto record = host::onDay(found, host::today());
        // The widths pad but do not cut, so a longer name pushes its row to the right. fmt pads
        // UTF-8 text by display width where printf would count bytes, which keeps accented names
        // in line.
        fmt::print("{:<30} {:<8} {:>5} {:>9} {:>9}\n", host::operatorText(record.name),
                   host::operatorText(fromText(record.origin)), record.account.securityLevel,
                   record.account.timeCounter, record.account.kbCounter);
    }
    std::fflush(stdout);
    std::printf("%zu caller%s\n", callers.size(), callers.size() == 1 ? "" : "s");
}

void show(const AccountsOptions& options) {
    auto folder = openFolder(options);
    const auto record = existing(folder, options);
    const auto& a = record.account;
    std::printf("Caller:        %s\n", shownName(record).c_str());
    if (!record.origin.empty())
        std::printf("From:          %s (%s)\n", host::operatorText(record.origin).c_str(),
                    originKind(folder.config, record.origin).c_str());
    // The entry found may belong to another level than the caller's own. If a caller at 30 is
    // answered with the entry for 20, the line reads "30 (as level 20: ...)". A null pointer means
    // that no entry applies, and then there are no limits to count down from.
    if (const LevelLimits* limits = folder.config.limitsFor(a.securityLevel)) {
        const std::string as =
            limits->level == a.securityLevel ? "" : fmt::format("as level {}: ", limits->level);
        std::printf("Level:         %d (%s%d minutes and %d Kb a day)\n", a.securityLevel, as.c_str(),
                    limits->dailyMinutes, limits->dailyKb);
        // What is left is a plain difference and may be negative: 75 minutes used against a limit
        // of 60, say after the level was lowered, prints -15.
        std::printf("Time used:     %d minutes today, %d left\n", a.timeCounter,
                    limits->dailyMinutes - a.timeCounter);
        std::printf("Kb used:       %d Kb today, %d left\n", a.kbCounter, limits->dailyKb - a.kbCounter);
    } else {
        std::printf("Level:         %d (below the level table: this caller cannot play)\n", a.securityLevel);
        std::printf("Time used:     %d minutes today\n", a.timeCounter);
        std::printf("Kb used:       %d Kb today\n", a.kbCounter);
    }
    std::printf("Counters of:   %s\n", record.day.c_str());
}

void set(const AccountsOptions& options) {
    auto folder = openFolder(options);
    const auto record = existing(folder, options);
    // The range is tested before the cast, and the order matters: as a 16-bit value -1 would turn
    // into 65535 and 65536 into 0, and the table would be asked about a level nobody typed. The
    // table is then asked whether any entry applies, so a level between two entries is not refused
    // for lacking its own.
    if (options.level < 0 || options.level > 65535 ||
        folder.config.limitsFor(static_cast<std::uint16_t>(options.level)) == nullptr)
        throw CommandFailure(fmt::format(
            "level {} is below the lowest level of the level table of {} (levels: {})", options.level,
            (folder.dir / host::configFileName).string(), levelList(folder.config)));
    // The name and origin come from the record found, not from the options: the operator may have
    // typed "[DOORS]Ada" or another spelling. The origin must go along, since the same name can
    // exist under several origins.
    folder.store->setLevel(record.name, static_cast<std::uint16_t>(options.level), record.origin);
    std::printf("%s is now at level %d\n", shownName(record).c_str(), options.level);
}

void reset(const AccountsOptions& options) {
    auto folder = openFolder(options);
    const auto record = existing(folder, options);
    folder.store->resetCounters(record.name, host::today(), record.origin);
    std::printf("%s starts today afresh: 0 minutes and 0 Kb used\n", shownName(record).c_str());
}

// The two entries of a new password, overwritten however the command ends.
struct PasswordEntries {
    // Copying is forbidden because a copy would be one more buffer holding the password. The
    // default constructor has to be spelled out, as declaring a copy constructor removes the
    // implicit one. The destructor also runs when a CommandFailure unwinds through password.
    std::string first, second;
    PasswordEntries() = default;
    PasswordEntries(const PasswordEntries&) = delete;
    PasswordEntries& operator=(const PasswordEntries&) = delete;
    ~PasswordEntries() {
        host::wipe(first);
        host::wipe(second);
    }
};

// Longer lines are kept only this far: enough to tell a password that is too long.
constexpr std::size_t keptEntryLength = 256;

// One entry: asked for with the echo off at a terminal, else the next line of the input. The
// prompt goes to standard error and only to a terminal, so a script's output holds only results.
void enterPassword(const host::HiddenEntry& entry, const std::string& prompt, std::string& into) {
    if (entry.terminal()) {
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
    }
    auto line = host::readEntryLine(STDIN_FILENO, keptEntryLength);
    // Written before the check for a missing line, so that the error message, too, starts on a
    // line of its own.
    if (entry.terminal()) std::fputs("\n", stderr);  // the Enter was not echoed either
    if (!line) throw CommandFailure("no password was given (the input ended); nothing was changed");
    // The swap hands the entry over without making another string of it. Afterwards line holds
    // what the target held before, and that is what gets wiped.
    into.swap(*line);
    host::wipe(*line);
}

void password(const AccountsOptions& options) {
    auto folder = openFolder(options);
    const auto record = existing(folder, options);
    // Checked before anything is asked, so the operator does not type a password that could not be
    // used.
    if (!record.origin.empty())
        throw CommandFailure(fmt::format(
            "{} is {} from {}: their BBS checks who they are, and they cannot log in over karvel serve",
            host::operatorText(record.name), originKind(folder.config, record.origin),
            host::operatorText(record.origin)));
    PasswordEntries entries;
    {
        // The block limits the entry object to the two prompts: it is gone before the entries are
        // compared, the hash is computed and the result is printed.
        host::HiddenEntry entry(STDIN_FILENO);
        enterPassword(entry, fmt::format("New password for {}: ", shownName(record)), entries.first);
        // The first entry is judged before the second is asked for. The second then needs no check
        // of its own, since it must equal the first.
        if (auto problem = host::passwordProblem(entries.first))
            throw CommandFailure(*problem + "; nothing was changed");
        enterPassword(entry, "Type it again: ", entries.second);
    }
    if (entries.first != entries.second)
        throw CommandFailure("the two passwords did not match; nothing was changed");
    // The cost callers' own registrations pay, so an operator's password is no weaker.
    const std::string hash = host::hashPassword(entries.first, host::PasswordCost::interactive());
    // No origin is passed: the check above has left only our own callers. False is reported as a
    // caller who is not there, even though the lookup before the prompts found one.
    if (!folder.store->setPasswordHash(record.name, hash))
        throw CommandFailure(fmt::format("there is no caller named \"{}\"", options.name));
    // The record was read before the new hash was stored, so it still tells whether there was a
    // password earlier.
    const bool replaced = record.passwordHash.has_value();
    folder.log->write(
        0, record.name,
        replaced ? "password changed by the system operator" : "password set by the system operator");
    std::printf("%s %s; %s can log in over karvel serve with it\n", shownName(record).c_str(),
                replaced ? "has a new password in place of the old one" : "has a password now",
                shownName(record).c_str());
}

// Store errors raised after the folder opened (a lock taken meanwhile) end with their message.
template <void (*Action)(const AccountsOptions&)>
void guarded(const AccountsOptions& options) {
    // The action is a template argument, so each command gets a plain function of its own to call
    // from its callback. Exceptions of other types pass through unchanged.
    try {
        Action(options);
    } catch (const host::StoreError& e) {
        throw CommandFailure(e.what());
    }
}

// --- karvel accounts key NAME add|list|remove: the public keys a caller logs in with over SSH.

// The caller whose keys these are: one of our own, since only they log in over SSH.
host::CallerRecord keyHolder(host::DataFolder& folder, const AccountsOptions& options) {
    const auto record = existing(folder, options);
    // The key commands rely on this check: they hand CallerKeys a name without an origin, which is
    // enough only for our own callers.
    if (!record.origin.empty())
        throw CommandFailure(
            fmt::format("callers from {} are checked by their BBS and do not log in over SSH",
                        host::operatorText(record.origin)));
    return record;
}

// Works in two passes: every line is parsed before the first key is stored. A bad third line
// therefore leaves the first two unstored as well, as the message "nothing was added" promises.
void keyAdd(const AccountsOptions& options) {
    auto folder = openFolder(options);
    const auto record = keyHolder(folder, options);
    std::vector<std::string> lines;
    // A line given as argument takes precedence, and the standard input is then not read at all.
    if (!options.keyLine.empty()) {
        lines.push_back(options.keyLine);
    } else {
        char buffer[16384];
        while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) lines.emplace_back(buffer);
    }
    std::vector<host::CallerKey> keys;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find_first_not_of(" \t\r\n") == std::string::npos || line.front() == '#') continue;
        auto parsed = host::parseAuthorizedKey(line);
        if (auto* problem = std::get_if<std::string>(&parsed))
            throw CommandFailure(fmt::format("{}line {}: {}; nothing was added",
                                             options.keyLine.empty() ? "standard input, " : "", i + 1,
                                             *problem));
        keys.push_back(std::get<host::CallerKey>(parsed));
    }
    if (keys.empty())
        throw CommandFailure("no key was given (an authorized_keys line as argument or on the input)");
    host::CallerKeys table(*folder.store);
    for (const auto& key : keys) {
        // A key the table already holds is no error: it is reported as already there and not
        // logged, so the same input can be given again.
        const bool added = table.add(record.name, key);
        if (added)
            folder.log->write(0, record.name,
                              fmt::format("SSH key {} added by the system operator", key.fingerprint));
        std::printf("%s %s %s%s%s\n", added ? "added" : "already there:", key.type.c_str(),
                    key.fingerprint.c_str(), key.comment.empty() ? "" : " ", key.comment.c_str());
    }
}

void keyList(const AccountsOptions& options) {
    auto folder = openFolder(options);
    const auto record = keyHolder(folder, options);
    const auto keys = host::CallerKeys(*folder.store).list(record.name);
    // The number printed is the position in this listing, counted from 1. After a removal the
    // remaining keys are numbered anew, so list again before removing another by number.
    for (std::size_t i = 0; i < keys.size(); ++i)
        std::printf("%zu  %s  %s  %s  added %s\n", i + 1, keys[i].type.c_str(), keys[i].fingerprint.c_str(),
                    keys[i].comment.empty() ? "-" : keys[i].comment.c_str(), keys[i].added.c_str());
    std::printf("%zu key%s for %s\n", keys.size(), keys.size() == 1 ? "" : "s", shownName(record).c_str());
}

void keyRemove(const AccountsOptions& options) {
    auto folder = openFolder(options);
    const auto record = keyHolder(folder, options);
    host::CallerKeys table(*folder.store);
    // The text goes on as typed; the table decides whether it is a number or a fingerprint. The
    // log entry and the message below are reached only if something was removed.
    if (!table.remove(record.name, options.keyWhich))
        throw CommandFailure(
            fmt::format("{} has no key \"{}\" (give its number in the list or its fingerprint)", record.name,
                        options.keyWhich));
    folder.log->write(0, record.name,
                      fmt::format("SSH key {} removed by the system operator", options.keyWhich));
    std::printf("removed key %s of %s\n", options.keyWhich.c_str(), shownName(record).c_str());
}

// The name belongs to key itself and stands before the action, as in "karvel accounts key Ada
// remove 2". The callbacks capture the shared pointer by value, which keeps the options alive
// after the setup functions have returned.
void setupKeyCommands(CLI::App* accounts, const std::shared_ptr<AccountsOptions>& options) {
    CLI::App* keyCmd = accounts->add_subcommand("key", "The public keys a caller may log in with over SSH");
    keyCmd->add_option("name", options->name, "The caller")->required();
    keyCmd->require_subcommand(1);
    keyCmd->footer(
        "Each key is an OpenSSH authorized_keys line (\"ssh-ed25519 AAAA... comment\"), such as the "
        "caller's\n"
        "~/.ssh/id_ed25519.pub. What is stored: the key type, the key, its comment and its SHA256\n"
        "fingerprint; options in front of the key (from=, command=, ...) are refused.");
    CLI::App* add = keyCmd->add_subcommand("add", "Add keys: the line given, else every line of the input");
    // Deliberately not required: an empty line is what makes keyAdd read the standard input.
    add->add_option("line", options->keyLine, "One authorized_keys line");
    add->callback([options] { guarded<keyAdd>(*options); });
    keyCmd->add_subcommand("list", "The caller's keys, numbered")->callback([options] {
        guarded<keyList>(*options);
    });
    CLI::App* remove = keyCmd->add_subcommand("remove", "Remove one key");
    remove->add_option("key", options->keyWhich, "Its number in the list, or its fingerprint")->required();
    remove->callback([options] { guarded<keyRemove>(*options); });
}

// Builds the command tree under accounts. Nothing is carried out here: the callbacks run when
// CLI11 has parsed the command line, each through guarded.
void setupAccounts(CLI::App& app) {
    auto options = std::make_shared<AccountsOptions>();
    CLI::App* accounts = app.add_subcommand("accounts", "Look after the callers' accounts");
    accounts->add_option("--data", options->data, "The data folder")->capture_default_str();
    accounts->add_option("--from", options->from,
                         "The BBS tag of a door caller (as the list's From column shows it); default: the "
                         "callers of karvel play and karvel serve");
    accounts->require_subcommand(1);
    // Lets --data and --from stand after the subcommand too, as in "accounts show Ada --data
    // folder". Subcommands inherit this setting when they are created, so it has to come before
    // the first add_subcommand below.
    accounts->fallthrough();

    accounts->add_subcommand("list", "Every caller with today's figures")->callback([options] {
        guarded<list>(*options);
    });
    CLI::App* showCmd = accounts->add_subcommand("show", "One caller's level and today's figures");
    showCmd->add_option("name", options->name, "The caller")->required();
    showCmd->callback([options] { guarded<show>(*options); });

    CLI::App* setCmd = accounts->add_subcommand("set", "Change a caller's security level");
    setCmd->add_option("name", options->name, "The caller")->required();
    // The range keeps the value within 16 bits at parsing time. Whether the level table covers it
    // is known only once the folder is open, so set checks that.
    setCmd->add_option("--level", options->level, "The new security level (one of the level table)")
        ->required()
        ->check(CLI::Range(0, 65535));
    setCmd->footer("A caller who is playing has the new level from their next visit on.");
    setCmd->callback([options] { guarded<set>(*options); });

    CLI::App* resetCmd =
        accounts->add_subcommand("reset", "Start a caller's day afresh (0 minutes, 0 Kb used)");
    resetCmd->footer(
        "A caller who is playing keeps playing: the reset stands, and the stakes and minutes of the visit\n"
        "from then on are added to it.");
    resetCmd->add_option("name", options->name, "The caller")->required();
    resetCmd->callback([options] { guarded<reset>(*options); });

    CLI::App* passwordCmd = accounts->add_subcommand(
        "password", "Give a caller a new password, for logging in over karvel serve");
    passwordCmd->add_option("name", options->name, "The caller")->required();
    // Default-constructed just to take the length limits for the help text from the policy instead
    // of repeating them as numbers. The footer is formatted at once, so the object need not
    // outlive this function.
    const host::LoginPolicy login;
    passwordCmd->footer(fmt::format(
        "The password is asked for twice with the echo off at a terminal; otherwise the first two lines\n"
        "of the standard input are the two entries. It needs {} to {} printable ASCII characters (what a\n"
        "caller can type at the login). Only its argon2id hash is stored.",
        login.minPasswordLength, login.maxPasswordLength));
    passwordCmd->callback([options] { guarded<password>(*options); });

    setupKeyCommands(accounts, options);
}

// Being an object at namespace scope, it hands setupAccounts over during static initialization;
// nothing in this file calls that function directly.
CommandRegistration registration{20, &setupAccounts};

}  // namespace

}  // namespace karvel::app
