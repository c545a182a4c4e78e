// karvel door DROPFILE: one visit of the game for the caller a BBS's drop file names, over the line
// the BBS hands over (standard I/O or an inherited socket), with Karvel's own store, log and node
// activity file. The BBS's time limit counts as well as the level's; Synchronet can be told the
// visit's net through MODUSER.DAT.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/command_registry.h"
#include "codec/drop_file.h"
#include "data/credentials.h"
#include "data/data_folder.h"
#include "data/moduser.h"
#include "lifecycle/entry.h"
#include "server/visit_run.h"
#include "session/door_connection.h"

namespace karvel::app {

namespace {

namespace fs = std::filesystem;

// A drop file is a few hundred bytes; anything near this is not one, and is not read further.
constexpr std::size_t maxDropFileBytes = 64 * 1024;
constexpr int exitRefused = 2;
constexpr const char* cannotStart = "Karvel cannot start: ask the system operator.\r\n";

struct DoorOptions {
    std::string data = "karvel-data";
    std::string bbs;
    std::optional<int> node;
    std::optional<int> socket;
    std::string connect;  // HOST:PORT of a BBS that listens for its door
    bool stdio = false;
    bool cp437 = false;
    bool utf8 = false;
    bool telnet = false;
    bool moduser = false;
    std::string format;
    std::string dropFile;
    std::vector<std::string> values;
    // The line the door opened itself with --connect, once it is open.
    int dialedFd = -1;
};

// How long the door waits for a BBS that listens for it to take its connection.
constexpr int connectTimeoutMs = 10'000;

// The socket a refusal's plain line goes to, or -1 for standard output (a BBS's terminal or pipe).
int callerSocket(const DoorOptions& options) {
    if (options.dialedFd >= 0) return options.dialedFd;
    if (options.socket && !options.stdio && host::isSocket(*options.socket)) return *options.socket;
    return -1;
}

// Waits until the caller presses a key, the line ends, or host::refusalHoldMs pass: a BBS redraws
// its own screen the moment the door ends, and a refusal must be readable. A terminal reads that
// key without waiting for Enter; its mode is put back before the door goes.
void holdForCaller(const DoorOptions& options) {
    const int socket = callerSocket(options);
    const int fd = socket >= 0 ? socket : STDIN_FILENO;
    termios saved{};
    const bool terminal = socket < 0 && ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &raw);
    }
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, host::refusalHoldMs) < 0 && errno == EINTR) {
    }
    if (terminal) ::tcsetattr(fd, TCSAFLUSH, &saved);  // the key is the door's, not the BBS's
}

// Tells the caller `text` on their line and keeps it on their screen for a while.
void tellCaller(const DoorOptions& options, std::string_view text) {
    if (const int socket = callerSocket(options); socket >= 0) {
        [[maybe_unused]] auto n = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
        [[maybe_unused]] auto n = ::write(STDOUT_FILENO, text.data(), text.size());
    }
    holdForCaller(options);
}

[[noreturn]] void refuse(const DoorOptions& options, const std::string& message, int code = exitRefused) {
    tellCaller(options, cannotStart);
    throw CommandFailure(message, code);
}

// The drop file named, or the first one found in the folder named: DOOR32.SYS first.
fs::path findDropFile(const DoorOptions& options) {
    const fs::path given = options.dropFile;
    std::error_code ec;
    if (!fs::is_directory(given, ec)) return given;
    std::vector<fs::path> found[4];
    for (const auto& entry : fs::directory_iterator(given, ec)) {
        const auto format = host::dropFormatFromFileName(entry.path().filename().string());
        if (format && entry.is_regular_file(ec)) found[static_cast<int>(*format)].push_back(entry.path());
    }
    for (auto format : {host::DropFormat::Door32, host::DropFormat::DoorSys, host::DropFormat::DorInfo,
                        host::DropFormat::ChainTxt}) {
        auto& paths = found[static_cast<int>(format)];
        std::sort(paths.begin(), paths.end());
        if (!paths.empty()) return paths.front();
    }
    refuse(options, fmt::format("{}: no DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT in this folder",
                                given.string()));
}

// The file's bytes, at most maxDropFileBytes of them; a larger file is refused unread.
std::string readDropFile(const DoorOptions& options, const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) refuse(options, fmt::format("{}: cannot read it: {}", path.string(), std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refuse(options, fmt::format("{}: not a drop file (not a regular file)", path.string()));
    }
    std::string text(maxDropFileBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            refuse(options, fmt::format("{}: cannot read it: {}", path.string(), std::strerror(error)));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > maxDropFileBytes)
        refuse(options, fmt::format("{}:1: larger than {} KiB: not a drop file", path.string(),
                                    maxDropFileBytes / 1024));
    text.resize(got);
    return text;
}

// The BBS tag: what the store keys the caller by. Brackets would break "[TAG]name".
std::string cleanTag(std::string_view tag) {
    std::string out;
    for (char c : tag)
        if (c != '[' && c != ']' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    if (out.size() > 30) out.resize(30);
    return out;
}

std::string tagFor(const DoorOptions& options, const host::Config& config, const host::DropFile& drop) {
    if (!options.bbs.empty()) return cleanTag(options.bbs);
    if (!config.doorBbs.empty()) return cleanTag(config.doorBbs);
    // DOOR32.SYS names the BBS software with its version: the version must not split the callers
    // when the BBS is upgraded.
    std::string_view name = drop.bbsName;
    if (drop.format == host::DropFormat::Door32 && !drop.namesSystem) name = name.substr(0, name.find(' '));
    const std::string tag = cleanTag(name);
    return tag.empty() ? "local" : tag;
}

// Synchronet tells a native door who launched it in the environment.
bool underSynchronet() {
    return std::getenv("SBBSCTRL") != nullptr || std::getenv("SBBSNNUM") != nullptr;
}

// The node and, for the log, where it came from; no node when nothing tells it (the door then
// takes a free one, as karvel play does).
struct NodeFound {
    std::optional<std::uint16_t> node;
    std::string from;
};

NodeFound nodeFor(const DoorOptions& options, const host::DropFile& drop, const fs::path& path) {
    if (options.node) return {static_cast<std::uint16_t>(*options.node), "--node"};
    if (drop.node) return {drop.node, fmt::format("{}'s node line", host::dropFileName(drop.format))};
    // Synchronet's DORINFO and CHAIN.TXT leave it to the environment, which is sure where the
    // file's name is not (a lower-case dorinfoa.def is Synchronet's 10 and ENiGMA's 11).
    if (const char* env = std::getenv("SBBSNNUM"); env != nullptr) {
        const int n = std::atoi(env);
        if (n >= 1 && n <= 65535) return {static_cast<std::uint16_t>(n), "SBBSNNUM"};
    }
    if (const auto n = host::nodeFromDropFileName(path.filename().string()))
        return {n, fmt::format("the name {}", path.filename().string())};
    return {std::nullopt, fmt::format("a free node ({} names none)", path.filename().string())};
}

// A BBS that listens for its door (ENiGMA½'s io: socket) sends SIGHUP as soon as that line closes.
// By then the visit is recorded and over, so from the line's close to the exit the signal is let
// pass rather than end the door on its way out with a signal for its status.
struct HangupsIgnoredAtClose {
    bool dialed = false;
    ~HangupsIgnoredAtClose() {
        if (dialed) std::signal(SIGHUP, SIG_IGN);
    }
};

// The line to a BBS that listens for its door, taken first: every refusal after it reaches the
// caller over it.
std::optional<host::DialedLine> dialIfAsked(DoorOptions& options) {
    if (options.connect.empty()) return std::nullopt;
    try {
        auto dialed = host::DialedLine::dial(options.connect, connectTimeoutMs);
        options.dialedFd = dialed.fd();
        return dialed;
    } catch (const std::runtime_error& e) {
        throw CommandFailure(fmt::format("--connect {}", e.what()), 1);
    }
}

// Who the drop file says the caller is, and on which node.
struct DoorCaller {
    fs::path path;
    host::DropFile drop;
    std::string name;
    NodeFound found;
};

DoorCaller readCaller(const DoorOptions& options) {
    const fs::path path = findDropFile(options);
    std::optional<host::DropFormat> format = options.format.empty()
                                                 ? host::dropFormatFromFileName(path.filename().string())
                                                 : host::dropFormatFromName(options.format);
    if (!format) {
        if (!options.format.empty())
            throw CommandFailure(
                fmt::format("--format {}: not one of door32, doorsys, dorinfo, chaintxt", options.format),
                exitRefused);
        refuse(options,
               fmt::format("{}: not a drop file name (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT); "
                           "--format names the format",
                           path.string()));
    }
    const std::string text = readDropFile(options, path);
    auto parsed = host::parseDropFile(*format, text);
    if (const auto* error = std::get_if<host::DropFileError>(&parsed))
        refuse(options, fmt::format("{}:{}: {}", path.string(), error->line, error->what));
    host::DropFile drop = std::get<host::DropFile>(std::move(parsed));
    std::string name = drop.callerName(underSynchronet());
    if (const auto problem = host::handedNameProblem(name))
        refuse(options, fmt::format("{}: the caller \"{}\": {}", path.string(), name, *problem));
    NodeFound found = nodeFor(options, drop, path);
    return {path, std::move(drop), std::move(name), std::move(found)};
}

// The line: the one dialed, a socket named on the command line, or a DOOR32.SYS telnet handle that
// really is a socket of this process; else standard I/O (ENiGMA½ writes comm type 2 with handle -1).
host::DoorLineSetup lineFor(const DoorOptions& options, const host::DropFile& drop) {
    host::DoorLineSetup line{.kind = host::DoorLine::Stdio,
                             .inFd = STDIN_FILENO,
                             .outFd = STDOUT_FILENO,
                             .telnet = options.telnet};
    if (options.dialedFd >= 0) {
        line.kind = host::DoorLine::Socket;
        line.inFd = options.dialedFd;
    } else if (!options.stdio && options.socket) {
        if (!host::isSocket(*options.socket))
            refuse(options, fmt::format("--socket {}: not an open socket of this process", *options.socket));
        line.kind = host::DoorLine::Socket;
        line.inFd = *options.socket;
    } else if (!options.stdio && drop.commType == host::CommType::Telnet && drop.commHandle &&
               *drop.commHandle >= 0 && *drop.commHandle <= 1'000'000 &&
               host::isSocket(static_cast<int>(*drop.commHandle))) {
        line.kind = host::DoorLine::Socket;
        line.inFd = static_cast<int>(*drop.commHandle);
    }
    return line;
}

// The data folder and this visit's configuration: the BBS's name on the Quit item where the drop
// file names it, and the node count raised to a BBS's node above it.
struct DoorSite {
    host::DataFolder folder;
    host::Config config;
    std::string tag;  // the BBS the caller's account is kept under
    bool raised = false;
};

DoorSite openSite(const DoorOptions& options, const DoorCaller& caller) {
    DoorSite site;
    try {
        site.folder = host::openDataFolder(options.data, true);
    } catch (const std::runtime_error& e) {
        refuse(options, e.what(), 1);
    }
    site.config = site.folder.config;
    // A door's standard output is the caller's line: the operator reads warnings in the log.
    for (const auto& warning : site.config.warnings) site.folder.log->write(0, "-", "warning: " + warning);
    site.tag = tagFor(options, site.config, caller.drop);
    if (site.tag.empty()) throw CommandFailure("--bbs: the tag is empty", exitRefused);
    const auto& node = caller.found.node;
    site.raised = node && *node > site.config.nodeCount;
    if (site.raised) site.config.nodeCount = static_cast<std::int16_t>(std::min<int>(*node, 32767));
    if (caller.drop.namesSystem) site.config.systemName = caller.drop.bbsName;
    for (const auto& note : site.folder.created)
        site.folder.log->write(node.value_or(0), host::callerKey(caller.name, site.tag), note);
    site.folder.created.clear();
    return site;
}

// A level the table has no limits for is refused before the store hears of the caller.
bool levelHasLimits(const DoorOptions& options, const DoorCaller& caller, DoorSite& site) {
    const std::int16_t level = caller.drop.securityLevel;
    if (site.config.limitsFor(level) != nullptr) return true;
    site.folder.log->write(caller.found.node.value_or(0), host::callerKey(caller.name, site.tag),
                           fmt::format("security level {} is below the level table's lowest level ({}); "
                                       "door visit refused, the caller not made",
                                       level, site.config.lowestLevel()));
    tellCaller(options, fmt::format("\r\nYour security level ({}) has no daily limits on this system.\r\n"
                                    "Please ask the system operator.\r\n",
                                    level));
    return false;
}

// Opens the BBS's line once the visit holds its node and the caller is in the store (at the BBS's
// level, which stands), with the log's account of the visit and, where asked, MODUSER.DAT kept
// with the visit's net at every save.
class DoorLine {
  public:
    DoorLine(const DoorOptions& options, const DoorCaller& caller, DoorSite& site, host::DoorLineSetup line)
        : options_(options),
          caller_(caller),
          site_(site),
          key_(host::callerKey(caller.name, site.tag)),
          line_(line),
          moduser_(options.moduser || site.config.moduser),
          dropFolder_(caller.path.parent_path().empty() ? fs::path(".") : caller.path.parent_path()) {}

    host::Connection* open(host::VisitCaller& visitCaller, const host::ClaimedVisit& visit);
    // Past the claim and the store: a failure from here is no refusal.
    bool opened() const { return opened_; }
    // Puts the line back as the BBS handed it over, after a failure.
    void restore() {
        if (connection_) connection_->restore();
    }
    void close() { connection_.reset(); }

  private:
    void logVisit(std::uint16_t node, std::int32_t outsideMinutes);

    const DoorOptions& options_;
    const DoorCaller& caller_;
    DoorSite& site_;
    std::string key_;
    host::DoorLineSetup line_;
    bool moduser_;
    fs::path dropFolder_;
    bool opened_ = false;
    std::optional<host::DoorConnection> connection_;
    std::optional<std::string> moduserProblem_;
};

host::Connection* DoorLine::open(host::VisitCaller& visitCaller, const host::ClaimedVisit& visit) {
    opened_ = true;
    const std::uint16_t node = visit.node;
    auto& log = *site_.folder.log;
    if (visit.made)
        log.write(node, key_, fmt::format("made the door caller at level {}", caller_.drop.securityLevel));
    if (site_.raised)
        log.write(
            node, key_,
            fmt::format("node {} is above the configured node count of {}; counted as {} for this visit",
                        node, site_.folder.config.nodeCount, site_.config.nodeCount));
    connection_.emplace(line_);
    logVisit(node, visitCaller.outsideMinutes.value_or(0));
    // The minutes online are those the session counted into the record: the BBS counts them
    // itself, and no more of them than the store holds may be given back.
    if (moduser_)
        visitCaller.onSaved = [this, node](const UserAccount& now, const UserAccount& atStart,
                                           std::int64_t minutesOnline) {
            try {
                host::writeModuser(dropFolder_, host::visitNet(now, atStart, minutesOnline));
            } catch (const std::runtime_error& e) {
                if (!moduserProblem_) site_.folder.log->write(node, key_, e.what());
                moduserProblem_ = e.what();
            }
        };
    // On a terminal, a crash or another ending signal also empties this node's record.
    visitCaller.emptiedOnSignal = connection_->terminal();
    return &*connection_;
}

void DoorLine::logVisit(std::uint16_t node, std::int32_t outsideMinutes) {
    const host::DropFile& drop = caller_.drop;
    std::string kbNote;
    if (drop.kbDownloadedToday || drop.dailyKbLimit)
        kbNote = fmt::format(", BBS Kb today {} of {}", drop.kbDownloadedToday.value_or(0),
                             drop.dailyKbLimit.value_or(0));
    site_.folder.log->write(node, key_,
                            fmt::format("door visit from {} ({}), level {}, {} min left at the BBS, ANSI {}, "
                                        "on {}{}{}; node from {}",
                                        site_.tag, caller_.path.string(), drop.securityLevel, outsideMinutes,
                                        drop.ansi ? "yes" : "no", connection_->peer(),
                                        options_.telnet ? " (telnet)" : "", kbNote, caller_.found.from));
}

void runDoor(DoorOptions& options) {
    std::optional<host::DialedLine> dialed = dialIfAsked(options);
    HangupsIgnoredAtClose ignoredAtClose{dialed.has_value()};
    const DoorCaller caller = readCaller(options);
    const host::DoorLineSetup lineSetup = lineFor(options, caller.drop);
    DoorSite site = openSite(options, caller);
    if (!levelHasLimits(options, caller, site)) return;

    // The line is the BBS's: the hang-up signals end the visit as a dropped line from here on.
    host::HangupWatch hangups;
    DoorLine line(options, caller, site, lineSetup);
    const host::VisitHost host{.kind = host::VisitHostKind::Door,
                               .dataDir = site.folder.dir,
                               .store = *site.folder.store,
                               .log = *site.folder.log,
                               .config = site.config,
                               .systemPath = site.folder.systemPath(),
                               .entry = &karvel::extensionMain,
                               .values = options.values.empty() ? site.config.commandLine : options.values};
    host::VisitOutcome visit;
    try {
        visit = host::runVisit(
            host,
            {.name = caller.name,
             .origin = site.tag,
             .wayIn = "door",
             .charset = options.utf8 ? host::Charset::Utf8 : host::Charset::Cp437,
             .ansi = caller.drop.ansi,
             .outsideMinutes =
                 static_cast<std::int32_t>(std::min<std::int64_t>(caller.drop.secondsLeft / 60, 1'000'000)),
             .make = host::NewCaller{caller.drop.securityLevel, true},
             .node = caller.found.node},
            [&line](host::VisitCaller& c, const host::ClaimedVisit& v) { return line.open(c, v); });
    } catch (const std::runtime_error& e) {
        // Before the line is the session's, the caller is told plainly; after, the line is put back.
        if (!line.opened()) refuse(options, e.what(), 1);
        line.restore();
        throw CommandFailure(e.what(), 1);
    }
    line.close();
    if (!visit.refusal.empty()) {
        tellCaller(options, visit.refusal + "\r\n");
        throw CommandFailure(visit.refusal, visit.exitStatus);
    }
    // Every other ending, a dropped line among them, is the BBS's to go on from.
    if (visit.exitStatus != 0) throw CommandFailure(visit.said, visit.exitStatus);
}

// An option's value in plain words: a BBS whose substitution came out empty, or that cut the
// command line short, hands over "" (Synchronet keeps 99 characters of a command line).
CLI::Validator given(const std::string& what) {
    return CLI::Validator(
        [what](std::string& value) {
            return value.empty() ? fmt::format(
                                       "the {} is empty (did the BBS leave its substitution "
                                       "empty, or cut the command line short?)",
                                       what)
                                 : std::string();
        },
        "", "given");
}

// A whole number from `low` to `high`, said in plain words when it is not one.
CLI::Validator wholeNumber(const std::string& what, long low, long high) {
    return CLI::Validator(
        [=](std::string& value) {
            long number = -1;
            const bool digits =
                value.size() <= 10 && value.find_first_not_of("0123456789") == std::string::npos;
            if (digits) number = std::stol(value);
            return digits && number >= low && number <= high
                       ? std::string()
                       : fmt::format("\"{}\" is not {} (a whole number from {} to {})", value, what, low,
                                     high);
        },
        "", "number");
}

// Under a BBS that runs its doors on a terminal, standard error is that terminal: the caller's.
// A caller sees only the plain sentence on the line, never a message naming the data folder; the
// operator reads it in the log. A door on a socket, or whose standard error is a file or another
// terminal, still prints it there too.
bool stderrIsCallersTerminal(const DoorOptions& options) {
    if (!options.connect.empty()) return false;
    if (options.socket && !options.stdio && host::isSocket(*options.socket)) return false;
    struct stat err {};
    if (::isatty(STDERR_FILENO) == 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        struct stat line {};
        if (::isatty(fd) != 0 && ::fstat(fd, &line) == 0 && line.st_rdev == err.st_rdev) return true;
    }
    return false;
}

// Why the door ended, in the data folder's log when there is one to write to.
void logFailure(const DoorOptions& options, const std::string& what) {
    std::error_code ec;
    if (!fs::is_directory(options.data, ec)) return;
    try {
        host::HostLog(fs::path(options.data) / host::logFileName).write(0, "-", "door ended: " + what);
    } catch (const std::runtime_error&) {
    }
}

void runDoorReporting(DoorOptions& options) {
    const bool quiet = stderrIsCallersTerminal(options);
    const auto failed = [&](const std::string& what) {
        logFailure(options, what);
        if (quiet) {
            // main prints the failure on standard error: here that would be the caller's screen.
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null >= 0) {
                ::dup2(null, STDERR_FILENO);
                ::close(null);
            }
        }
    };
    try {
        runDoor(options);
    } catch (const CommandFailure& e) {
        failed(e.what());
        throw;
    } catch (const std::exception& e) {
        failed(e.what());
        throw CommandFailure(e.what(), 1);
    }
}

void setupDoor(CLI::App& app) {
    auto options = std::make_shared<DoorOptions>();
    CLI::App* door =
        app.add_subcommand("door", "Run one visit as a door of a BBS, for the caller its drop file names");
    door->add_option("--data", options->data, "The data folder (made on first use)")
        ->capture_default_str()
        ->check(given("data folder"));
    door->add_option("--bbs", options->bbs,
                     "The BBS's tag, which keys its callers in the store (default: karvel.toml's [door] "
                     "bbs, else the drop file's BBS name)")
        ->check(given("BBS tag"));
    door->add_option("--node", options->node, "The node number (default: the drop file's)")
        ->check(given("node number"))
        ->check(wholeNumber("a node number", 1, 65535));
    auto* socket =
        door->add_option("--socket", options->socket, "The caller's socket, inherited from the BBS")
            ->check(given("socket descriptor"))
            ->check(wholeNumber("a socket descriptor", 0, 1'000'000));
    auto* connect =
        door->add_option("--connect", options->connect,
                         "Connect to the BBS at HOST:PORT, which listens for its door (ENiGMA's socket I/O)")
            ->check(given("HOST:PORT to connect to"))
            ->check(CLI::Validator(
                [](std::string& value) {
                    return host::DialedLine::isAddress(value)
                               ? std::string()
                               : fmt::format(
                                     "\"{}\" is not HOST:PORT or [IPv6]:PORT with a port from 1 to "
                                     "65535",
                                     value);
                },
                "", "address"));
    auto* stdio = door->add_flag("--stdio", options->stdio, "The caller is on standard input and output");
    socket->excludes(stdio);
    connect->excludes(stdio);
    connect->excludes(socket);
    auto* cp437 = door->add_flag("--cp437", options->cp437, "Send CP437 (the default: the BBS translates)");
    auto* utf8 = door->add_flag("--utf8", options->utf8, "Send UTF-8 (a BBS that passes bytes untranslated)");
    cp437->excludes(utf8);
    door->add_flag("--telnet", options->telnet, "The line carries telnet the BBS negotiated already");
    door->add_flag("--moduser", options->moduser,
                   "Write the visit's net minutes and Kb to MODUSER.DAT beside the drop file (Synchronet)");
    door->add_option("--format", options->format,
                     "The drop file's format: door32, doorsys, dorinfo, chaintxt")
        ->check(given("drop file format"));
    door->add_option("dropfile", options->dropFile,
                     "DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT, or a folder that holds one")
        ->required()
        ->check(given("drop file"));
    door->add_option("values", options->values,
                     "The game's command line after --: maximum stake in minutes, in Kb, idle routine 0 to 4 "
                     "(default: the configured one)");
    door->callback([options] { runDoorReporting(*options); });
}

CommandRegistration registration{15, &setupDoor};

}  // namespace

}  // namespace karvel::app
