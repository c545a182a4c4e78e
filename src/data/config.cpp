// Reading karvel.toml: every setting is checked for its type and range, unknown settings are
// refused (a misspelt name would otherwise be silently ignored), and errors name file and line.
#include "data/config.h"

#include "codec/host_port.h"

#include <fmt/format.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace karvel::host {

// The standard lets hardware_concurrency() return 0 when the number of cores cannot be told. The
// floor of 1 keeps that 0 from becoming a limit under which no password check could run.
int defaultPasswordChecks() {
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

// Scans the whole table and keeps the highest entry that does not exceed the level, so the entries
// may stand in any order. With entries 10, 20 and 100, level 30 gets 20's entry, level 100 its
// own, and level 9 gets nullptr. The pointer reaches into levels and goes stale once that vector
// is changed, so callers use it at once.
const LevelLimits* Config::limitsFor(std::uint16_t level) const {
    const LevelLimits* best = nullptr;
    for (const auto& entry : levels)
        if (entry.level <= level && (best == nullptr || entry.level > best->level)) best = &entry;
    return best;
}

// Starts from the largest 16-bit value, so an empty table gives 65535. parseConfig needs the
// figure only to word its refusal of a default_level that no entry covers.
std::uint16_t Config::lowestLevel() const {
    std::uint16_t lowest = 65535;
    for (const auto& entry : levels) lowest = std::min(lowest, entry.level);
    return lowest;
}

namespace {

[[noreturn]] void fail(const std::string& file, const toml::source_region& where, const std::string& what) {
    throw ConfigError(fmt::format("{}:{}: {}", file, where.begin.line == 0 ? 1 : where.begin.line, what));
}

// The game reads each value as a decimal number: leading blanks and a sign, then digits up to the
// first other character, none giving 0. Values that read otherwise than they look are warned of.
void checkCommandLine(Config& c, const std::string& file, std::uint32_t line) {
    // Indexed by the position of the value, so it must have as many entries as the largest count
    // let through below.
    static constexpr const char* what[] = {"maximum stake in minutes", "maximum stake in Kb", "idle routine"};
    const auto warn = [&](const std::string& text) {
        c.warnings.push_back(fmt::format("{}:{}: {}", file, line == 0 ? 1 : line, text));
    };
    // Returning here does more than save further warnings: a fourth value would read past the end
    // of what[] in the loop.
    if (c.commandLine.size() > 3) {
        warn(fmt::format(
            "command_line has {} values; the game takes three (minutes, kilobytes, idle routine) and with "
            "more shows every caller its usage screen instead of a game",
            c.commandLine.size()));
        return;
    }
    for (std::size_t i = 0; i < c.commandLine.size(); ++i) {
        const std::string& word = c.commandLine[i];
        // strtoll follows the reading described above: "10k" gives 10, "-5" gives -5 and "abc"
        // gives 0. The value serves both the wording of the first warning and the test for a stake
        // of nothing.
        const long long value = std::strtoll(word.c_str(), nullptr, 10);
        // A sign is stepped over before the digits are looked at. front() needs a word that is not
        // empty, which holds because the command_line setter splits its text at blanks and so
        // never stores an empty word.
        std::size_t digits = word.front() == '-' || word.front() == '+' ? 1 : 0;
        // The first condition catches a lone "-" or "+", which has no digit after the sign and
        // would otherwise pass as plain.
        const bool plain =
            digits < word.size() && word.find_first_not_of("0123456789", digits) == std::string::npos;
        if (!plain)
            warn(fmt::format("command_line's {} \"{}\" is not a plain whole number; the game reads it as {}",
                             what[i], word, value));
        // Only the two stakes are tested, since 0 is a proper choice of idle routine. A word such
        // as "abc" in the first place earns both warnings: it is not plain, and it reads as 0.
        if (i < 2 && value <= 0)
            warn(fmt::format("command_line's {} is {}; the game then takes no stake of that kind", what[i],
                             value));
    }
}

// Both bounds are included. Callers cast the result to narrower types without a check of their
// own, so the bounds they pass must fit the field: 0 to 65535 for a uint16_t, at most 32767 for an
// int16_t.
std::int64_t integer(const std::string& file, const toml::node& node, const std::string& key,
                     std::int64_t low, std::int64_t high) {
    // value_exact converts nothing: 4.0, "4" and true are all refused where a whole number is due,
    // instead of being quietly turned into one.
    const auto value = node.value_exact<std::int64_t>();
    if (!value || *value < low || *value > high)
        fail(file, node.source(), fmt::format("{} must be a whole number from {} to {}", key, low, high));
    return *value;
}

bool yesNo(const std::string& file, const toml::node& node, const std::string& key) {
    const auto value = node.value_exact<bool>();
    if (!value) fail(file, node.source(), fmt::format("{} must be true or false", key));
    return *value;
}

// The key is used only to word the refusal, so a caller may pass a phrase: the web_origins setter
// passes "each of web_origins", which reads well before "must be a text in quotes".
std::string text(const std::string& file, const toml::node& node, const std::string& key) {
    const auto value = node.value_exact<std::string>();
    if (!value) fail(file, node.source(), fmt::format("{} must be a text in quotes", key));
    return *value;
}

// "address:port" of a further way in, checked as far as the file can tell (the server names an
// address it cannot listen on when it starts). An empty text is allowed only where it means "none".
std::string listenSetting(const std::string& file, const toml::node& node, const std::string& key,
                          PortZero zero, const std::string& refusal, bool emptyIsNone = false) {
    std::string value = text(file, node, key);
    // Has to come before the parse, so that an empty text meaning "none" is not judged as an
    // address.
    if (emptyIsNone && value.empty()) return value;
    if (!parseHostPort(value, zero).address) fail(file, node.source(), refusal);
    return value;
}

// The refusal of the ssh and rlogin settings, which take a port to call from outside.
std::string portRangeRefusal(const std::string& key) {
    return fmt::format("{} must be \"address:port\" with a port from 1 to 65535", key);
}

// One [[trusted_bbs]] entry: address or network, and tag.
TrustedBbs trustedEntry(const std::string& file, const toml::node& node) {
    const toml::table* entry = node.as_table();
    if (entry == nullptr) fail(file, node.source(), "each [[trusted_bbs]] entry must be a table");
    std::optional<Network> network;
    std::optional<std::string> tag;
    for (auto&& [key, value] : *entry) {
        if (key == "address" || key == "network") {
            // address and network fill the same slot. TOML itself refuses a key given twice in one
            // table, so what is caught here is an entry with both of them.
            if (network) fail(file, key.source(), "a [[trusted_bbs]] entry takes one address or network");
            // Both keys are read by the same parseNetwork; which of them was used changes only the
            // hint in the refusal.
            network = parseNetwork(text(file, value, std::string(key.str())));
            if (!network)
                fail(file, value.source(),
                     fmt::format("{} must be an IPv4 or IPv6 address{}", key.str(),
                                 key == "network" ? ", with /prefix for a network" : ""));
        } else if (key == "tag") {
            tag = text(file, value, "tag");
            // tagProblem returns the words of the refusal, or nothing when the tag will do.
            if (auto problem = tagProblem(*tag)) fail(file, value.source(), *problem);
        } else {
            fail(file, key.source(), fmt::format("unknown setting '{}' in [[trusted_bbs]]", key.str()));
        }
    }
    if (!network || !tag)
        fail(file, node.source(), "each [[trusted_bbs]] entry needs an address (or network) and a tag");
    return TrustedBbs{*network, *tag};
}

using Setter = std::function<void(Config&, const toml::node&, const std::string& file)>;
using Section = std::map<std::string, Setter, std::less<>>;

// Each known setting, by section; anything else in the file is an error.
const std::map<std::string, Section, std::less<>>& sections() {
    static const std::map<std::string, Section, std::less<>> table{
        {"system",
         {{"name",
           [](Config& c, const toml::node& n, const std::string& f) {
               c.systemName = text(f, n, "name");
               if (c.systemName.empty()) fail(f, n.source(), "name must not be empty");
           }},
          {"nodes",
           [](Config& c, const toml::node& n, const std::string& f) {
               // The upper bound is also the largest int16_t, so the cast loses nothing.
               c.nodeCount = static_cast<std::int16_t>(integer(f, n, "nodes", 1, maxNodeCount));
           }}}},
        {"game",
         {{"command_line",
           [](Config& c, const toml::node& n, const std::string& f) {
               // Splitting at any run of blanks means "10  1000 1" gives three words and an empty
               // text gives none. Both are accepted: the number and form of the words lead to
               // warnings, not to a refusal.
               std::istringstream words(text(f, n, "command_line"));
               // The Config starts with the default words, so without the clear the file's words
               // would be added behind them and three would become six.
               c.commandLine.clear();
               for (std::string word; words >> word;) c.commandLine.push_back(word);
               checkCommandLine(c, f, n.source().begin.line);
           }}}},
        {"callers",
         {{"default_level",
           [](Config& c, const toml::node& n, const std::string& f) {
               c.defaultLevel = static_cast<std::uint16_t>(integer(f, n, "default_level", 0, 65535));
           }},
          {"inactivity_minutes",
           [](Config& c, const toml::node& n, const std::string& f) {
               c.inactivityMinutes = static_cast<int>(integer(f, n, "inactivity_minutes", 2, 1440));
           }}}},
        {"serve",
         {{"ssh_listen",
           [](Config& c, const toml::node& n, const std::string& f) {
               c.sshListen =
                   listenSetting(f, n, "ssh_listen", PortZero::Refused, portRangeRefusal("ssh_listen"));
           }},
          {"rlogin_listen",
           [](Config& c, const toml::node& n, const std::string& f) {
               c.rloginListen =
                   listenSetting(f, n, "rlogin_listen", PortZero::Refused, portRangeRefusal("rlogin_listen"));
           }},
          {"listen",
           [](Config& c, const toml::node& n, const std::string& f) {
               // listenSetting has thrown already if the text does not parse, which is why address
               // is used below without a test. Unlike the other listeners this one is kept as host
               // and port apart.
               const auto address =
                   parseHostPort(listenSetting(f, n, "listen", PortZero::Refused, portRangeRefusal("listen")))
                       .address;
               c.listenHost = address->host;
               c.listenPort = address->port;
           }},
          {"nodes_per_address",
           [](Config& c, const toml::node& n, const std::string& f) {
               c.nodesPerAddress = static_cast<int>(integer(f, n, "nodes_per_address", 1, maxNodeCount));
           }},
          {"exempt_loopback",
           [](Config& c, const toml::node& n, const std::string& f) {
               c.exemptLoopback = yesNo(f, n, "exempt_loopback");
           }},
          {"login_seconds",
           [](Config& c, const toml::node& n, const std::string& f) {
               c.loginSeconds = static_cast<int>(integer(f, n, "login_seconds", 10, 3600));
           }},
          {"password_checks",
           [](Config& c, const toml::node& n, const std::string& f) {
               c.passwordChecks = static_cast<int>(integer(f, n, "password_checks", 1, 1024));
           }},
          {"web_listen",
           [](Config& c, const toml::node& n, const std::string& f) {
               // Port 0 is any free one: the tests' servers take their web page's port that way.
               c.webListen =
                   listenSetting(f, n, "web_listen", PortZero::Allowed,
                                 "web_listen must be \"address:port\", or \"\" for no web page", true);
           }},
          {"web_origins",
           [](Config& c, const toml::node& n, const std::string& f) {
               const toml::array* list = n.as_array();
               if (list == nullptr) fail(f, n.source(), "web_origins must be a list of texts in quotes");
               c.webOrigins.clear();
               for (const toml::node& origin : *list) {
                   // The origin is stored before its start is checked. That does no harm, because
                   // a refusal throws and parseConfig's Config is dropped with it.
                   c.webOrigins.push_back(text(f, origin, "each of web_origins"));
                   if (!c.webOrigins.back().starts_with("http://") &&
                       !c.webOrigins.back().starts_with("https://"))
                       fail(f, origin.source(), "each of web_origins must start with http:// or https://");
               }
           }},
          {"stop_grace_seconds",
           [](Config& c, const toml::node& n, const std::string& f) {
               c.stopGraceSeconds =
                   static_cast<int>(integer(f, n, "stop_grace_seconds", 0, maxStopGraceSeconds));
           }},
          {"web_trusted_proxy",
           [](Config& c, const toml::node& n, const std::string& f) {
               c.webTrustedProxy = text(f, n, "web_trusted_proxy");
           }}}},
        {"door",
         {{"moduser",
           [](Config& c, const toml::node& n, const std::string& f) { c.moduser = yesNo(f, n, "moduser"); }},
          {"bbs",
           [](Config& c, const toml::node& n, const std::string& f) {
               c.doorBbs = text(f, n, "bbs");
               // The tag keys the door's callers as "[TAG]name".
               const bool clean = std::none_of(c.doorBbs.begin(), c.doorBbs.end(), [](char ch) {
                   // The cast matters where char is signed: a byte from 0x80 up would count as
                   // negative, fall below 0x20 and be refused as a control code. Brackets are
                   // barred because they mark where the tag begins and ends.
                   return ch == '[' || ch == ']' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
               });
               // The last test covers two cases: find_first_not_of gives npos for a text of blanks
               // alone and for an empty one. To have no tag, the setting must therefore be left
               // out, not set to "".
               if (!clean || c.doorBbs.size() > 30 || c.doorBbs.find_first_not_of(' ') == std::string::npos)
                   fail(f, n.source(), "bbs must be 1 to 30 characters without brackets or control codes");
           }}}},
    };
    return table;
}

LevelLimits levelEntry(const std::string& file, const toml::node& node) {
    const toml::table* entry = node.as_table();
    if (entry == nullptr) fail(file, node.source(), "each [[levels]] entry must be a table");
    LevelLimits limits;
    // The flags record what the entry really named. The values cannot tell, since 0 is allowed for
    // all three.
    bool hasLevel = false, hasMinutes = false, hasKb = false;
    for (auto&& [key, value] : *entry) {
        if (key == "level") {
            limits.level = static_cast<std::uint16_t>(integer(file, value, "level", 0, 65535));
            hasLevel = true;
        } else if (key == "daily_minutes") {
            // Checked here and not through integer() so that the refusal can give the reason for
            // the odd limit: twice 16383 is 32766, which still fits in a signed 16-bit number,
            // while twice 16384 is 32768 and does not.
            const auto minutes = value.value_exact<std::int64_t>();
            if (!minutes || *minutes < 0 || *minutes > maxDailyMinutes)
                fail(file, value.source(),
                     fmt::format("daily_minutes must be a whole number from 0 to {} (the game counts minutes "
                                 "left in 16 bits, and twice the daily limit must fit)",
                                 maxDailyMinutes));
            limits.dailyMinutes = static_cast<std::int16_t>(*minutes);
            hasMinutes = true;
        } else if (key == "daily_kb") {
            limits.dailyKb = static_cast<std::int16_t>(integer(file, value, "daily_kb", 0, 32767));
            hasKb = true;
        } else {
            fail(file, key.source(), fmt::format("unknown setting '{}' in [[levels]]", key.str()));
        }
    }
    // Nothing is filled in for a missing key: an entry without daily_kb is refused, not taken as 0
    // or as unlimited.
    if (!hasLevel || !hasMinutes || !hasKb)
        fail(file, node.source(), "each [[levels]] entry needs level, daily_minutes and daily_kb");
    return limits;
}

// A value the TOML reader could not read (nodes = four, name = Ada without quotes): the setting's
// own words when the line is one of its settings, else the reader's.
[[noreturn]] void failUnreadable(std::string_view source, const std::string& name,
                                 const toml::parse_error& e) {
    const std::uint32_t lineNumber = e.source().begin.line;
    std::string section;
    std::string line;
    std::uint32_t at = 0;
    // Walks up to and including the failing line, leaving it in line and the last header before it
    // in section. The <= lets a last line without a newline be read, and at counts the lines
    // already passed.
    for (std::size_t start = 0; start <= source.size() && at < lineNumber; ++at) {
        // For the last line find gives npos, which the min turns into the end of the text; start
        // then becomes size + 1 and ends the loop.
        const std::size_t end = std::min(source.find('\n', start), source.size());
        line = std::string(source.substr(start, end - start));
        const auto first = line.find_first_not_of(" \t");
        // Headers count only on lines before the failing one, which is itself looked at as a
        // setting. Leading blanks are allowed before the bracket.
        if (at + 1 < lineNumber && first != std::string::npos && line[first] == '[') {
            // [serve], or [[levels]], whose entries have no section of settings
            const auto open = line.find_first_not_of('[', first);
            const auto close = line.find(']', first);
            // For "[[levels]]" open is 2 and close is 8, giving "levels". That name is not in
            // sections(), so an unreadable value in such an entry is reported in the reader's
            // words. A header without a closing bracket clears the section, so that the one before
            // it is not used by mistake.
            section = close == std::string::npos || open > close ? "" : line.substr(open, close - open);
        }
        start = end + 1;
    }
    const auto keyStart = line.find_first_not_of(" \t");
    const auto equals = line.find('=');
    // Needs something before the equals sign. That also guarantees a character that is not blank
    // in key, so the trimming below has something to stop at.
    if (keyStart != std::string::npos && equals != std::string::npos && equals > keyStart) {
        std::string key = line.substr(keyStart, equals - keyStart);
        // Turns "nodes  " from "nodes  = four" into "nodes", as the map holds it.
        key.erase(key.find_last_not_of(" \t") + 1);
        const auto known = sections().find(section);
        if (known != sections().end()) {
            const auto setter = known->second.find(key);
            if (setter != known->second.end()) {
                // Given a value of no type it takes, the setting says what it takes.
                Config ignored;
                const toml::table none;
                try {
                    setter->second(ignored, none, name);
                } catch (const ConfigError& words) {
                    const std::string text = words.what();
                    // Takes off that "file:1: " so that the right line can be put in front. The
                    // search starts behind the name because a file name may itself contain ": ".
                    const auto after = text.find(": ", name.size());
                    throw ConfigError(
                        fmt::format("{}:{}: {}", name, lineNumber,
                                    after == std::string::npos ? text : text.substr(after + 2)));
                }
            }
        }
    }
    fail(name, e.source(), std::string(e.description()));
}

}  // namespace

// Starts from the defaults and lets the file overwrite what it names, so an empty text gives the
// default configuration. The first error throws and no half-read Config gets out; command_line's
// oddities are the exception and are gathered in warnings.
Config parseConfig(std::string_view source, const std::string& name) {
    toml::table document;
    try {
        document = toml::parse(source, name);
    } catch (const toml::parse_error& e) {
        failUnreadable(source, name, e);
    }

    Config config;
    toml::source_region defaultLevelAt{};
    for (auto&& [sectionName, sectionNode] : document) {
        if (sectionName == "levels") {
            const toml::array* entries = sectionNode.as_array();
            if (entries == nullptr)
                fail(name, sectionNode.source(), "levels must be written as [[levels]] tables");
            // The file's table replaces the built-in one whole. Without the clear, a file listing
            // level 10 would be refused as a duplicate of the default entry.
            config.levels.clear();
            for (const toml::node& entry : *entries) {
                const LevelLimits limits = levelEntry(name, entry);
                // limitsFor gives the nearest entry at or below the level, so if the same level is
                // already there, it is the one returned. With 10 and 20 read, a second 10 finds 10
                // and is refused, while 15 also finds 10 but differs and is added. The pointer is
                // finished with before push_back may move the entries.
                if (const LevelLimits* same = config.limitsFor(limits.level);
                    same != nullptr && same->level == limits.level)
                    fail(name, entry.source(), fmt::format("level {} is listed twice", limits.level));
                config.levels.push_back(limits);
            }
            // Reached by "levels = []", which would leave no caller able to play.
            if (config.levels.empty()) fail(name, sectionNode.source(), "the level table is empty");
            continue;
        }
        if (sectionName == "trusted_bbs") {
            const toml::array* entries = sectionNode.as_array();
            if (entries == nullptr)
                fail(name, sectionNode.source(), "trusted_bbs must be written as [[trusted_bbs]] tables");
            for (const toml::node& entry : *entries) config.trustedBbses.push_back(trustedEntry(name, entry));
            continue;
        }
        // The two lists have been dealt with above, so what is left must be a section of settings.
        // A setting written above the first header also lands here: "nodes = 4" there is refused
        // as an unknown section [nodes].
        const auto section = sections().find(sectionName.str());
        if (section == sections().end())
            fail(name, sectionName.source(), fmt::format("unknown section [{}]", sectionName.str()));
        const toml::table* settings = sectionNode.as_table();
        if (settings == nullptr)
            fail(name, sectionNode.source(), fmt::format("[{}] must be a section", sectionName.str()));
        for (auto&& [key, value] : *settings) {
            const auto setter = section->second.find(key.str());
            if (setter == section->second.end())
                fail(name, key.source(),
                     fmt::format("unknown setting '{}' in [{}]", key.str(), sectionName.str()));
            // The setter gets the node itself, not just its value, so that a refusal can name the
            // line it stands on.
            setter->second(config, value, name);
            // Remembered because default_level can be judged only against the complete level
            // table, after the loop, when its node is no longer at hand.
            if (key == "default_level") defaultLevelAt = value.source();
        }
    }
    // Runs even if the file names neither setting, as a change to one can clash with the default
    // of the other. Callers may rely on limitsFor(defaultLevel) not being nullptr.
    if (config.limitsFor(config.defaultLevel) == nullptr)
        fail(name, defaultLevelAt,
             fmt::format("default_level {} is below the lowest level of the level table ({})",
                         config.defaultLevel, config.lowestLevel()));
    return config;
}

// A file that cannot be opened is an error, not a reason to use the defaults; an empty file is
// read as one that changes nothing. Binary mode hands the text to the parser with its line ends as
// they are.
Config loadConfig(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ConfigError(fmt::format("{}: cannot be read", file.string()));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw ConfigError(fmt::format("{}: cannot be read", file.string()));
    return parseConfig(content.str(), file.string());
}

// Has to be kept in step with the initial values in Config, as the text promises that a setting
// left out takes the value shown. Settings whose default cannot be written stay commented out:
// password_checks depends on the machine, and bbs, ssh_listen and rlogin_listen refuse the empty
// text that is their default.
std::string defaultConfigText() {
    // The raw string ends at the first closing parenthesis directly followed by a double quote, so
    // the text must not contain that pair.
    return R"(# Karvel's configuration. Lines starting with # are comments.
# A setting left out takes the value shown here.

[system]
# The name of this system, as the game and the log show it.
name = "Karvel BBS"
# How many nodes (callers at once) the system has, 1 to 32767; the node activity file holds one
# 31-byte record each.
nodes = 4

[game]
# The game's command line: the largest stake in minutes, the largest stake in kilobytes, and
# which idle routine runs between key polls (0 to 4; 1 suits every system). Fewer than three
# values make the game use 10, 1000 and 1.
command_line = "10 1000 1"

[door]
# karvel door: keep MODUSER.DAT beside the drop file with the visit's net minutes and Kb, for
# Synchronet's "Modify User Data" to read back (as --moduser does).
moduser = false
# karvel door: the BBS's tag, which keys its callers in the store as [TAG]name, when --bbs does
# not give one; left out, the drop file's name of the BBS is the tag.
# bbs = "SYNC"

[callers]
# The security level of a caller seen for the first time; it must not be below the level table's
# lowest level.
default_level = 10
# Minutes without a key after which a visit ends; a warning comes one minute before.
inactivity_minutes = 5

[serve]
# Where `karvel serve` listens for telnet callers.
listen = "127.0.0.1:2323"
# How many nodes callers from one address may hold at once (1 to 32767); a caller beyond that is
# told so and let go, and the other nodes stay free for everyone else.
nodes_per_address = 2
# true lets callers from this machine (127.0.0.1, ::1) hold any number of nodes.
exempt_loopback = false
# Seconds a caller has for the whole login (name, password, registration, character set), 10 to
# 3600, besides the two minutes allowed at each prompt.
login_seconds = 180
# How many password checks (logins and registrations) may run at once across all nodes, 1 to
# 1024; each takes about 64 MB while it runs, and the callers beyond this wait their turn (the
# login's limits still count). Left out: one per processor core of this machine.
# password_checks = 4
# When the server is stopped (SIGTERM, systemctl stop), the seconds a caller's hand in play may
# go on to its end, 0 to 60; a hand still open then is void and its stake given back. A caller
# with no hand in play is let go at once.
stop_grace_seconds = 30
# Where `karvel serve` serves the web page whose terminal is a caller's ("" : no web page);
# `karvel serve --web ADDR:PORT` names it too.
web_listen = ""
# The web page's public names as origins ("https://bbs.example.org"): the pages that may open its
# WebSocket. The page called by the address and port it listens on (or localhost) always may; a
# name must be listed, behind a reverse proxy too. The Host header a browser sends counts for nothing.
web_origins = []
# The reverse proxy in front of the web page (its address, as the server sees it): only from it
# is X-Forwarded-For taken as the caller's address.
web_trusted_proxy = ""

# The level table: what each security level may use per day. Counters start afresh each day. A
# caller gets the entry of the highest level at or below their own (a caller at 30 gets level 20's
# limits here); a caller below the lowest entry cannot play.
# daily_minutes goes from 0 to 16383 (the game counts minutes left in 16 bits and lets a caller
# hold up to twice the daily limit); daily_kb from 0 to 32767.
[[levels]]
level = 10
daily_minutes = 60
daily_kb = 1000

[[levels]]
level = 20
daily_minutes = 120
daily_kb = 5000

[[levels]]
level = 100
daily_minutes = 480
daily_kb = 30000

# Other ways in, off unless named, in [serve] above:
#   ssh_listen = "0.0.0.0:2222"     callers by SSH (the host key is made in this folder)
#   rlogin_listen = "0.0.0.0:513"   other BBSes linking their callers, from the addresses below
# Each BBS allowed to link its callers over rlogin: its address (or network = "192.0.2.0/24")
# and a tag of 1 to 8 letters or digits. Its callers are kept apart under the tag.
#   [[trusted_bbs]]
#   address = "192.0.2.10"
#   tag = "DOORS"
)";
}

}  // namespace karvel::host
