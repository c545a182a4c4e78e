// What every node of karvel serve does around its caller's login, whichever way the caller came
// in: the login's rules for the node, its turns at checking passwords, the log's line for a call
// that ended at the login, and the probe's finding in words.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "data/host_log.h"
#include "server/login.h"
#include "server/password_turns.h"
#include "server/server.h"
#include "session/node_session.h"
#include "session/terminal_probe.h"

namespace karvel::host {

// The options of a node whose login is the dialogue in the terminal (telnet, the web page).
struct CallerNodeOptions {
    std::filesystem::path dataDir;
    GameEntry game = nullptr;
    int loginIdleMs = 120'000;
    SessionTiming timing = uncappedTiming;
};

// The login rules every way in applies to the caller on `start`'s node; the caller gets the whole
// of the configured login time unless `deadlineMs` says what is left of it.
LoginPolicy loginPolicyFor(const NodeStart& start, const std::filesystem::path& dataDir, int idleTimeoutMs,
                           std::optional<int> deadlineMs = std::nullopt);
// Why a login ended without a caller, in words for the log ("too many failed attempts", ...).
const char* loginEndText(LoginEnd end);
// The log's line for a call that ended at the login: why, whether it was waiting for a password
// check then, and `detail` (" (the page closed the connection)") after.
void logLoginEnd(HostLog& log, const NodeStart& start, const LoginResult& login,
                 const std::string& detail = "");
// How the probe found the character set: in the caller's own words for the dialogue and the log of
// a caller's terminal ("from your terminal type"), or of a terminal behind another system ("from
// the terminal type").
enum class Whose { Callers, Linked };
const char* charsetSourceText(CharsetSource source, Whose whose = Whose::Callers);
// The node's turns at checking passwords, over the channel the server gave it; while the node
// waits and checks, karvel who shows it ("queue", "check").
NodeTurns nodeTurnsFor(NodeStart& start, const std::string& wayIn);

}  // namespace karvel::host
