// The visit of every way in: claim, the caller in the store, the session, and its end in words.
#include "server/visit_run.h"

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <variant>

#include "data/data_folder.h"
#include "data/store_writes.h"
#include "data/visit_claim.h"
#include "host/node_file.h"
#include "server/login.h"
#include "session/console_connection.h"
#include "session/telnet_connection.h"

namespace karvel::host {

namespace {

// Every way a visit ends, and what each sort of host makes of it. A dropped line, an idle caller
// or a game that returned is the BBS's to go on from: a door exits 0 for them all.
constexpr VisitEndRule endRules[] = {
    {VisitEnd::Returned, "", 0, ""},
    {VisitEnd::TimeUp, "the visit ended: your time for today is used up", 0, ""},
    {VisitEnd::Inactive, "the visit ended: no key for too long", 0, ""},
    {VisitEnd::Dropped, "the visit ended: the terminal went away", 0, ""},
    {VisitEnd::Refused, "", 0, ""},
    {VisitEnd::NotSaved, "the visit ended: the account store {store} cannot be written (see {log})", 1,
     "{caller}: the visit could not be recorded; see {log}"},
};

// The claim a visit holds for its length: the server's node number, or one of its own.
struct HeldClaim {
    std::optional<OnlineMarker> marker;
    std::optional<VisitClaim> own;
    NodeClaim* node = nullptr;
    std::uint16_t number = 0;
};

// Takes the online mark (unless the login took it) and, outside a server, a node number; the
// refusal's words when either is held by another visit.
std::variant<HeldClaim, std::string> claim(const VisitHost& host, VisitCaller& caller,
                                           const std::string& key) {
    HeldClaim held;
    if (host.serverClaim != nullptr) {
        held.marker = std::move(caller.marker);
        if (!held.marker) held.marker = OnlineMarker::claim(host.dataDir / onlineFolderName, key);
        if (!held.marker) return alreadyOnlineWords(caller.name);
        held.node = host.serverClaim;
        held.number = host.serverNode;
        return held;
    }
    auto claimed = claimVisit(host.dataDir, caller.name, key, caller.node, host.config.nodeCount);
    if (auto* refusal = std::get_if<VisitRefusal>(&claimed)) return refusal->text;
    held.own.emplace(std::move(std::get<VisitClaim>(claimed)));
    held.node = &held.own->node;
    held.number = held.own->node.node();
    return held;
}

// The refusal as each sort of host gives it: a server says it on the caller's line and logs it;
// karvel play and karvel door hand it back, to end with it (exit status 1).
VisitOutcome refuse(const VisitHost& host, const VisitCaller& caller, const std::string& key,
                    const std::string& words) {
    if (host.kind != VisitHostKind::Server) return {.refusal = words, .exitStatus = 1};
    AnsiEncoder encoder(caller.charset);
    encoder.text(fmt::format("\n{} Goodbye.\n", words));
    host.line->send(encoder.take());
    host.line->flush();
    host.log.write(host.serverNode, key, alreadyOnlineLogText(host.peer));
    return {.refusal = words};
}

// Finds the caller, or makes them at the level `make` gives; true when made. A caller made on
// another node a moment ago counts as found.
bool findOrMake(AccountStore& store, const VisitCaller& caller, const NewCaller& make) {
    const auto record = store.find(caller.name, caller.origin);
    if (record) {
        if (make.levelStands && record->account.securityLevel != make.level)
            store.setLevel(caller.name, make.level, caller.origin);
        return false;
    }
    try {
        store.create(caller.name, make.level, 0, today(), caller.origin);
    } catch (const StoreError&) {
        if (!store.find(caller.name, caller.origin)) throw;
        return false;
    }
    return true;
}

// What the host says after the visit, from the end's rule.
void sayEnd(const VisitHost& host, const std::string& key, VisitOutcome& outcome) {
    const VisitEndRule& rule = visitEndRule(*outcome.end);
    const std::string store = host.store.file();
    const std::string log = host.log.file().string();
    if (host.kind == VisitHostKind::Console)
        outcome.said =
            fmt::format(fmt::runtime(rule.consoleLine), fmt::arg("store", store), fmt::arg("log", log));
    if (host.kind == VisitHostKind::Door) {
        outcome.exitStatus = rule.doorExit;
        outcome.said =
            fmt::format(fmt::runtime(rule.doorFailure), fmt::arg("caller", key), fmt::arg("log", log));
    }
}

}  // namespace

std::span<const VisitEndRule> visitEndRules() {
    return endRules;
}

const VisitEndRule& visitEndRule(VisitEnd end) {
    for (const auto& rule : endRules)
        if (rule.end == end) return rule;
    throw std::logic_error("a visit end without its rule");
}

VisitHost serverVisitHost(const NodeStart& start, const std::filesystem::path& dataDir, AccountStore& store,
                          HostLog& log, GameEntry entry, SessionTiming timing, Connection& line) {
    return VisitHost{.kind = VisitHostKind::Server,
                     .dataDir = dataDir,
                     .store = store,
                     .log = log,
                     .config = start.config,
                     .systemPath = dataDir.string() + "/",
                     .entry = entry,
                     .values = start.config.commandLine,
                     .timing = timing,
                     .serverClaim = start.claim,
                     .serverNode = start.node,
                     .storeWriter = start.storeWriter,
                     .line = &line,
                     .peer = start.peer};
}

VisitOutcome runVisit(const VisitHost& host, VisitCaller caller, const OpenLine& openLine) {
    const std::string key = callerKey(caller.name, caller.origin);
    auto claimed = claim(host, caller, key);
    if (auto* words = std::get_if<std::string>(&claimed)) return refuse(host, caller, key, *words);
    HeldClaim& held = std::get<HeldClaim>(claimed);
    const bool made = caller.make && findOrMake(host.store, caller, *caller.make);

    Connection* line = openLine(caller, {held.number, made});
    if (line == nullptr) return {};
    // The shoe deals from std::rand, whose state every server node inherits from the one parent:
    // seeded afresh for each visit, no two nodes deal alike.
    std::srand(std::random_device{}());
    // The visit's saves and forfeits go to the store keeper, which commits those of many nodes at
    // once; without one listening, the store writes them itself.
    if (!host.storeWriter.empty())
        host.store.writeThrough(std::make_shared<StoreWriter>(host.storeWriter, host.store.file()));
    NodeSession session(NodeSessionSetup{
        .connection = *line,
        .charset = caller.charset,
        .ansi = caller.ansi,
        .node = held.number,
        .callerName = caller.name,
        .callerOrigin = caller.origin,
        .wayIn = caller.wayIn,
        .nodeClaim = held.node,
        .store = host.store,
        .config = host.config,
        .log = host.log,
        .systemPath = host.systemPath,
        .timing = host.timing,
        .outsideMinutes = caller.outsideMinutes,
        .onSaved = caller.onSaved,
        .shutdownGraceMs = std::int64_t{host.config.stopGraceSeconds} * 1000,
    });
    VisitOutcome outcome;
    {
        // A signal that ends the process skips the session's own emptying of the node record.
        std::optional<NodeRecordSignalGuard> emptied;
        if (caller.emptiedOnSignal) emptied.emplace(host.systemPath + nodeActivityFileName, held.number);
        outcome.end = session.run(host.entry, host.values);
    }
    sayEnd(host, key, outcome);
    if (nodeShutdownRequested != 0) {
        host.log.write(held.number, key, "visit ended: the system is going down");
        outcome.goingDown = true;
    }
    return outcome;
}

}  // namespace karvel::host
