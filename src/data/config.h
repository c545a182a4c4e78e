// The system's configuration, karvel.toml in the data folder: what the system operator sets for
// every visit. Read whole and checked before anything starts; a commented default is written on
// first use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data/trusted_bbs.h"
#include "host/host_services.h"

namespace karvel::host {

// The number of password checks at once when karvel.toml does not say: one per processor core.
int defaultPasswordChecks();
// The most nodes a system may have: the game counts its nodes in a signed 16-bit number.
inline constexpr int maxNodeCount = 32767;

struct Config {
    std::string systemName = "Karvel BBS";
    std::int16_t nodeCount = 4;  // 1..maxNodeCount
    // The extension's command line: maximum stake in minutes, in kilobytes, idle routine (0 to 4).
    std::vector<std::string> commandLine{"10", "1000", "1"};
    std::vector<LevelLimits> levels{{10, 60, 1000}, {20, 120, 5000}, {100, 480, 30000}};
    std::uint16_t defaultLevel = 10;
    int inactivityMinutes = 5;
    // The other ways in, off unless named: SSH for callers, rlogin for linked BBSes ("host:port").
    std::string sshListen;
    std::string rloginListen;
    // The BBSes that may link their callers over rlogin; nobody else may.
    std::vector<TrustedBbs> trustedBbses;
    std::string listenHost = "127.0.0.1";
    std::uint16_t listenPort = 2323;
    // How many nodes the callers from one address may hold at once, so that one address cannot
    // keep everyone else out; callers from this machine are exempt only when the operator says so.
    int nodesPerAddress = 2;
    bool exemptLoopback = false;
    // How long a network caller has for the whole login, whatever the pace of the keys.
    int loginSeconds = 180;
    // How many password checks (and hashes) the server's nodes run at once: each holds tens of
    // megabytes while it runs, and the callers beyond this wait their turn.
    int passwordChecks = defaultPasswordChecks();
    // The web page's listener ("" : no web page), the other pages' origins that may open its
    // WebSocket, and the reverse proxy whose X-Forwarded-For names the caller.
    std::string webListen;
    std::vector<std::string> webOrigins;
    std::string webTrustedProxy;

    // How long a hand in play when the server is stopped may go on to its settlement; a hand
    // still open then is void, its stake given back. The unit's stop time-out allows for the most.
    int stopGraceSeconds = 30;

    // karvel door writes MODUSER.DAT for Synchronet to read back (as --moduser does).
    bool moduser = false;
    // karvel door's BBS tag when --bbs does not give one ("" : the drop file's BBS name).
    std::string doorBbs;

    // What the file asks that the game will take otherwise than it may seem ("karvel.toml:5: ..."),
    // for the operator to read; none of it stops the system.
    std::vector<std::string> warnings;

    // The level table entry that applies to `level`: the highest level at or below it, as a BBS
    // reads its levels; nullptr for a level below every entry.
    const LevelLimits* limitsFor(std::uint16_t level) const;
    std::uint16_t lowestLevel() const;
};

// A configuration that cannot be used; what() names the file, the line and what is wrong.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The longest stop_grace_seconds may be; dist/karvel.service's TimeoutStopSec leaves room for it,
// for the nodes' own end after it and for the store keeper's.
inline constexpr int maxStopGraceSeconds = 60;

// The largest daily_minutes of a level: the game counts a caller's minutes left in a signed 16-bit
// figure, and a caller may hold up to twice the daily limit, so twice this must fit in 32767.
inline constexpr int maxDailyMinutes = 16383;

// Reads and checks a whole file; throws ConfigError.
Config loadConfig(const std::filesystem::path& file);
// Same, from text; `name` is what errors call the file.
Config parseConfig(std::string_view text, const std::string& name);
// The commented file written on first use; it parses to Config{}.
std::string defaultConfigText();

}  // namespace karvel::host
