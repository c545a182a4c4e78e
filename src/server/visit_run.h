// A caller's visit, the one way for every way in: the caller's online mark and a node number
// claimed, the caller found or made in the store, the node session run over the caller's line, and
// the visit's end put into words from one table. A way in only makes its line and says who came.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/ansi_encoder.h"
#include "data/account_store.h"
#include "data/config.h"
#include "data/host_log.h"
#include "data/node_claim.h"
#include "data/online_mark.h"
#include "server/server.h"
#include "session/connection.h"
#include "session/node_session.h"

namespace karvel::host {

// The sort of host a visit runs under, which decides what a refused caller is told and how the
// visit's end reaches whoever started it.
enum class VisitHostKind {
    Server,   // a node of karvel serve: refusals on the caller's line, the node exits 0
    Console,  // karvel play: the end in words on the terminal once the game's screens are gone
    Door,     // karvel door: the BBS reads the exit status and the line on standard error
};

// What each VisitEnd means to each sort of host; one row per VisitEnd.
struct VisitEndRule {
    VisitEnd end;
    // What karvel play says after the visit ("" nothing); {store} and {log} name the files.
    const char* consoleLine;
    // What karvel door exits with, and says on standard error and in the log ("" nothing);
    // {caller} is the caller's key, {log} the log's file.
    int doorExit;
    const char* doorFailure;
};

std::span<const VisitEndRule> visitEndRules();
const VisitEndRule& visitEndRule(VisitEnd end);

// A store the caller may be new to: the level a new caller is made at. Where the level stands
// (a door's caller, whose BBS sets it), a stored caller's level is set to it too.
struct NewCaller {
    std::uint16_t level;
    bool levelStands = false;
};

// Who came in, as the way in found out.
struct VisitCaller {
    std::string name;  // as the store spells it, or as it will be made
    // '' for our own callers, a linked BBS's tag for its callers; the log names the caller by
    // callerKey(name, origin).
    std::string origin{};
    // "telnet", "web", "ssh", "rlogin", "door", "local": for the hand journal and karvel who.
    std::string wayIn;
    Charset charset = Charset::Cp437;
    bool ansi = true;  // the caller's terminal understands ANSI
    // The minutes a host above us (a BBS) allows this visit, counted as the level's are.
    std::optional<std::int32_t> outsideMinutes{};
    // The caller's online mark, when the login dialogue took it already.
    std::optional<OnlineMarker> marker{};
    // Set where the caller may be new to the store; unset where the login found or made them.
    std::optional<NewCaller> make{};
    // A node asked for by name (a door's node from its BBS); else the lowest free one.
    std::optional<std::uint16_t> node{};
    // Empties the node's record on an ending signal too, where a terminal's signal could end us.
    bool emptiedOnSignal = false;
    decltype(NodeSessionSetup::onSaved) onSaved{};
};

// Where the visit runs and what it runs.
struct VisitHost {
    VisitHostKind kind;
    std::filesystem::path dataDir;
    AccountStore& store;
    HostLog& log;
    const Config& config;
    std::string systemPath;  // ends in '/'
    GameEntry entry;
    const std::vector<std::string>& values;  // the game's command line
    SessionTiming timing = uncappedTiming;
    // A server's node number, claimed by the server for the call; null: the visit claims one.
    NodeClaim* serverClaim = nullptr;
    std::uint16_t serverNode = 0;
    std::string storeWriter{};   // the store keeper's socket for the visit's writes ("": none)
    Connection* line = nullptr;  // a server's caller's line, where a refusal is said
    std::string peer{};          // who is on that line, for the refusal's log line
};

// A server's node: its claim, its store keeper and its caller's line.
VisitHost serverVisitHost(const NodeStart& start, const std::filesystem::path& dataDir, AccountStore& store,
                          HostLog& log, GameEntry entry, SessionTiming timing, Connection& line);

// The visit once claimed: its node, and whether the caller was made just now.
struct ClaimedVisit {
    std::uint16_t node;
    bool made;
};

// Called once the visit is claimed and the caller is in the store: makes (or finds) the line the
// session runs over, and may settle what is left of the caller (a charset asked for, a hook on
// saves). Null: the caller went before the game began, and no session runs.
using OpenLine = std::function<Connection*(VisitCaller& caller, const ClaimedVisit& visit)>;

struct VisitOutcome {
    std::optional<VisitEnd> end{};  // unset when no session ran
    std::string refusal{};          // why the visit could not begin, in the caller's words
    int exitStatus = 0;             // what a door or karvel play exits with
    std::string said{};             // what karvel play tells, or karvel door fails with, afterwards
    bool goingDown = false;         // the system's shutdown ended the visit (logged)
};

// Runs the caller's visit. Throws what the store and the marks' files throw (std::runtime_error),
// and what `openLine` or the session throws.
VisitOutcome runVisit(const VisitHost& host, VisitCaller caller, const OpenLine& openLine);

}  // namespace karvel::host
