// The drop files a BBS writes for a door (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT) as a pure
// parser: the file's text in, the caller it describes (or the first line at fault) out. No I/O;
// the caller of the parser reads the file with a size bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace karvel::host {

enum class DropFormat { Door32, DoorSys, DorInfo, ChainTxt };

// How the BBS says the caller is connected: locally, through a serial port, or a telnet socket.
enum class CommType { Local, Serial, Telnet };

// The format a drop file's name (any case, with or without a folder in front) stands for.
std::optional<DropFormat> dropFormatFromFileName(std::string_view name);
// The node number a DORINFOn.DEF carries in its name, as its writers name it: one digit 2 to 9 is
// that node; ENiGMA names node 10 DORINFO0.DEF and node 11 up DORINFOa.DEF, DORINFOb.DEF, ...;
// Synchronet writes the node in hexadecimal (DORINFOA.DEF is 10, DORINFO10.DEF 16). DORINFO1.DEF
// tells nothing: WWIV, Mystic and Synchronet's DORINFO1 type write that name on every node.
std::optional<std::uint16_t> nodeFromDropFileName(std::string_view name);
// The format named on the command line: door32, doorsys, dorinfo, chaintxt, or a file name.
std::optional<DropFormat> dropFormatFromName(std::string_view name);
// The file name a BBS gives the format ("DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF", "CHAIN.TXT").
const char* dropFileName(DropFormat format);

// The longest line a drop file may have; longer is refused as not a drop file.
inline constexpr std::size_t maxDropFileLine = 512;

struct DropFile {
    DropFormat format = DropFormat::Door32;
    std::string bbsName;  // the BBS software or system name, where the format has one
    // bbsName is the system's own name (DORINFO line 1, CHAIN.TXT line 22, an ENiGMA DOOR32.SYS
    // line 4), not the name and version of the BBS software.
    bool namesSystem = false;
    std::string alias;     // the caller's handle; empty where the format has none
    std::string realName;  // the caller's real name; empty where the format has none
    // DOOR.SYS line 10: Synchronet puts there the name it knows the caller by (DOOR32.SYS line 7),
    // and on line 36 a chat handle of at most 8 characters.
    std::string doorSysName;
    std::uint16_t securityLevel = 0;
    std::optional<std::uint16_t> node{};  // where the format has one
    std::int64_t secondsLeft = 0;         // this call's time left at the start, never below 0
    bool ansi = false;                    // the caller's terminal understands ANSI
    CommType commType = CommType::Local;
    std::optional<std::int64_t> commHandle{};  // DOOR32.SYS line 2: a socket or serial handle
    // DOOR.SYS lines 30 and 31, for the log only: Kb downloaded today and the daily Kb limit.
    std::optional<std::int64_t> kbDownloadedToday{};
    std::optional<std::int64_t> dailyKbLimit{};

    // The name the caller plays under: the alias, else the real name; for Synchronet's DOOR.SYS,
    // line 10.
    const std::string& callerName(bool synchronet = false) const {
        if (synchronet && format == DropFormat::DoorSys && !doorSysName.empty()) return doorSysName;
        return alias.empty() ? realName : alias;
    }
};

// The first fault found: the 1-based line it is on and what is wrong there.
struct DropFileError {
    int line = 0;
    std::string what;
};

std::variant<DropFile, DropFileError> parseDropFile(DropFormat format, std::string_view content);

}  // namespace karvel::host
