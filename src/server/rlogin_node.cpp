// The node body of karvel serve for rlogin callers of linked BBSes.
#include "server/rlogin_node.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "codec/rlogin_handshake.h"
#include "data/credentials.h"
#include "data/data_folder.h"
#include "data/host_log.h"
#include "server/login.h"
#include "server/node_login.h"
#include "server/visit_run.h"
#include "session/terminal_probe.h"

namespace karvel::host {

namespace {

using Clock = std::chrono::steady_clock;

std::string withoutFullStop(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// Lets the refusal reach the client before the socket goes: our side's end is sent after the
// text, and what the client still sends (its handshake, typed keys) is read and dropped until it
// hangs up or `ms` pass. Closing with unread bytes would send a reset, and a client that has not
// read the text yet would lose it to the reset.
void closeGracefully(int fd, int ms) {
    ::shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    char buffer[1024];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return;
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
}

// Ends the call with one line to the caller and one to the log. The line follows the answer
// byte an rlogin client reads first: 1, an error whose text comes next (0 would mean go on).
int refuse(TelnetConnection& connection, HostLog& log, const NodeStart& start, std::string_view words,
           const std::string& why) {
    log.write(start.node, "-", fmt::format("rlogin call from {} refused: {}", start.peer, why));
    connection.send(rloginRefusalByte);
    connection.send(words);
    connection.flush();
    closeGracefully(connection.fd(), refusalDrainMs);
    return 0;
}

}  // namespace

int runRloginNode(NodeStart& start, const RloginNodeOptions& options) {
    if (start.claim != nullptr)
        start.claim->setStatus({start.node, "", "rlogin", std::time(nullptr), "login"});
    start.turnChannel.reset();  // a linked BBS vouches for its callers: no password to check here
    TelnetConnection connection(std::move(start.socket), start.peer);
    connection.setEightBitClean("");
    HostLog log(options.dataDir / logFileName);
    const Config& config = start.config;

    const TrustedBbs* bbs = findTrustedBbs(config.trustedBbses, start.address);
    if (bbs == nullptr)
        return refuse(connection, log, start, rloginUntrustedText, "the address is not a trusted BBS's");

    RloginHandshake handshake;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::min(options.handshakeMs, config.loginSeconds * 1000));
    while (!handshake.done() && !handshake.failed()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return refuse(connection, log, start, "No rlogin handshake came in time.\r\n",
                          "no handshake in time");
        std::string in;
        if (!connection.receive(in, static_cast<int>(left))) {
            log.write(start.node, "-",
                      fmt::format("rlogin call from {} ended during the handshake", start.peer));
            return 0;
        }
        handshake.feed(in);
    }
    if (handshake.failed())
        return refuse(connection, log, start, "The rlogin handshake was malformed; the call is refused.\r\n",
                      handshake.problem());
    const RloginHello& hello = handshake.hello();
    const RloginName given = splitRloginName(hello.serverUser);
    if (!given.tag.empty() && ::strcasecmp(given.tag.c_str(), bbs->tag.c_str()) != 0)
        return refuse(
            connection, log, start,
            fmt::format("The name's tag [{}] is not this BBS's; the call is refused.\r\n", given.tag),
            fmt::format("the name \"{}\" carries the tag [{}], but the address is {}'s",
                        loggedValue(hello.serverUser), loggedValue(given.tag), bbs->tag));
    const std::string name = tidyName(given.name);
    if (auto problem = loginNameProblem(name))
        return refuse(connection, log, start,
                      fmt::format("{}; the call is refused.\r\n", withoutFullStop(*problem)),
                      fmt::format("the name \"{}\": {}", loggedValue(given.name), *problem));

    connection.send(RloginHandshake::answer());
    connection.setEightBitClean(hello.rest);
    const std::string type = splitRloginTerminal(hello.terminal).type;
    const ProbeResult probe =
        probeTerminal(connection, [&](int) -> std::optional<std::string> { return type; });

    AccountStore store(options.dataDir / storeFileName);
    // The call's line names the caller as stored, or as they are about to be made.
    const std::optional<CallerRecord> record = store.find(name, bbs->tag);
    VisitCaller caller{.name = record ? record->name : name,
                       .origin = bbs->tag,
                       .wayIn = "rlogin",
                       .charset = probe.charset,
                       .ansi = probe.ansi,
                       .make = NewCaller{config.defaultLevel}};
    log.write(start.node, callerKey(caller.name, bbs->tag),
              fmt::format("call from {}: rlogin from BBS {} as \"{}\"{}, terminal \"{}\", ANSI {}, {} {}",
                          start.peer, bbs->tag, loggedValue(hello.serverUser), record ? "" : " (new caller)",
                          loggedValue(hello.terminal), probe.ansi ? "yes" : "no", charsetName(probe.charset),
                          charsetSourceText(probe.source, Whose::Linked)));
    const VisitOutcome visit = runVisit(
        serverVisitHost(start, options.dataDir, store, log, options.game, options.timing, connection),
        std::move(caller), [&](VisitCaller& in, const ClaimedVisit&) -> Connection* {
            if (record)
                if (auto saved = charsetFromStored(record->charset)) in.charset = *saved;
            return &connection;
        });
    if (!visit.end) return 0;
    connection.flush();
    return 0;
}

}  // namespace karvel::host
