// The four drop-file layouts, line by line. Writers differ in line ends (CR LF or LF), trailing
// blanks and a DOS end-of-file mark, so every field is trimmed and only the fields the door uses
// are checked; each check names the line it is on.
#include "codec/drop_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

namespace karvel::host {

namespace {

struct Fault {
    int line;
    std::string what;
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::int64_t> wholeNumber(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// The lines of a drop file, checked for what no drop file holds: control bytes and overlong lines.
class Lines {
  public:
    explicit Lines(std::string_view content) {
        // Text after a DOS end-of-file mark is not part of the file.
        if (const auto eof = content.find('\x1A'); eof != std::string_view::npos)
            content = content.substr(0, eof);
        while (!content.empty()) {
            const auto end = content.find('\n');
            std::string_view line = content.substr(0, end);
            content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const int number = static_cast<int>(lines_.size()) + 1;
            if (line.size() > maxDropFileLine)
                throw Fault{number, fmt::format("a line of more than {} characters: not a drop file",
                                                maxDropFileLine)};
            for (char c : line) {
                const auto byte = static_cast<unsigned char>(c);
                if ((byte < 0x20 && c != '\t') || byte == 0x7F)
                    throw Fault{number, fmt::format("control byte 0x{:02X}: not a drop file", byte)};
            }
            lines_.push_back(line);
        }
    }

    void require(int count, DropFormat format) const {
        if (static_cast<int>(lines_.size()) >= count) return;
        throw Fault{static_cast<int>(lines_.size()) + 1,
                    fmt::format("missing: {} has at least {} lines, this one has {}", dropFileName(format),
                                count, lines_.size())};
    }
    bool has(int line) const { return line >= 1 && line <= static_cast<int>(lines_.size()); }
    // The line without surrounding blanks; empty when the file is shorter.
    std::string_view text(int line) const {
        return has(line) ? trimmed(lines_[line - 1]) : std::string_view{};
    }

    std::int64_t number(int line, const char* field, std::int64_t low, std::int64_t high) const {
        return checked(line, text(line), field, low, high);
    }
    std::optional<std::int64_t> optionalNumber(int line) const { return wholeNumber(text(line)); }

    // A time left: a whole number, or one with a fraction (cut off); below 0 counts as 0.
    std::int64_t timeLeft(int line, const char* field, bool fractionAllowed) const {
        std::string_view s = text(line);
        if (fractionAllowed) {
            if (const auto dot = s.find('.'); dot != std::string_view::npos) {
                const std::string_view fraction = s.substr(dot + 1);
                if (!std::all_of(fraction.begin(), fraction.end(),
                                 [](char c) { return c >= '0' && c <= '9'; }))
                    throw Fault{line, fmt::format("the {} \"{}\" is not a number", field, text(line))};
                s = s.substr(0, dot);
            }
        }
        return std::max<std::int64_t>(checked(line, s, field, -maxTime, maxTime), 0);
    }

  private:
    static std::int64_t checked(int line, std::string_view s, const char* field, std::int64_t low,
                                std::int64_t high) {
        const auto value = wholeNumber(s);
        if (!value) throw Fault{line, fmt::format("the {} \"{}\" is not a number", field, s)};
        if (*value < low || *value > high)
            throw Fault{line, fmt::format("the {} {} is not in {}..{}", field, *value, low, high)};
        return *value;
    }

    static constexpr std::int64_t maxTime = 1'000'000'000;
    std::vector<std::string_view> lines_;
};

constexpr std::int64_t maxLevel = 65535;

std::uint16_t node(const Lines& lines, int line) {
    return static_cast<std::uint16_t>(lines.number(line, "node number", 1, 65535));
}

// DOOR32.SYS line 4 as Synchronet, WWIV, Mystic and Talisman write it: their own name and
// version. ENiGMA writes the board's name there instead.
bool namesSoftware(std::string_view line) {
    static constexpr std::string_view software[] = {"SYNCHRONET", "WWIV",   "MYSTIC",
                                                    "TALISMAN",   "ELEBBS", "MAXIMUS"};
    const std::string word = upper(line.substr(0, line.find(' ')));
    return std::find(std::begin(software), std::end(software), word) != std::end(software);
}

void requireName(const DropFile& file, int line) {
    if (file.callerName().empty()) throw Fault{line, "no caller name"};
}

DropFile door32(const Lines& lines) {
    lines.require(11, DropFormat::Door32);
    DropFile file;
    file.format = DropFormat::Door32;
    const std::int64_t comm = lines.number(1, "comm type", 0, 2);
    file.commType = comm == 0 ? CommType::Local : comm == 1 ? CommType::Serial : CommType::Telnet;
    // Kept as written: stdio writers leave 0, -1 or an invalid socket there, even beside comm type
    // 2, so whether it is a socket is for the door to find out.
    file.commHandle = lines.optionalNumber(2);
    file.bbsName = lines.text(4);
    file.namesSystem = !namesSoftware(file.bbsName);
    file.realName = lines.text(6);
    file.alias = lines.text(7);
    requireName(file, 7);
    file.securityLevel = static_cast<std::uint16_t>(lines.number(8, "security level", 0, maxLevel));
    // WWIV writes seconds there (60 times its minutes), whatever the format says.
    const bool seconds = upper(file.bbsName).starts_with("WWIV");
    file.secondsLeft = lines.timeLeft(9, "time left", false) * (seconds ? 1 : 60);
    file.ansi = lines.number(10, "emulation", 0, 4) != 0;  // 1 ANSI, 2 AVATAR, 3 RIP, 4 MAXGRAPHIC
    file.node = node(lines, 11);
    return file;
}

DropFile doorSys(const Lines& lines) {
    lines.require(20, DropFormat::DoorSys);
    DropFile file;
    file.format = DropFormat::DoorSys;
    const std::string port = upper(lines.text(1));
    file.commType = port.empty() || port == "COM0:" || port == "COM0" ? CommType::Local : CommType::Serial;
    file.node = node(lines, 4);
    file.realName = lines.text(10);
    file.doorSysName = file.realName;
    file.alias = lines.text(36);  // 52-line writers only; blank means the full name
    requireName(file, 10);
    file.securityLevel = static_cast<std::uint16_t>(lines.number(15, "security level", 0, maxLevel));
    file.secondsLeft = lines.timeLeft(18, "time left", false);
    const std::string graphics = upper(lines.text(20));
    file.ansi = graphics == "GR" || graphics == "RIP";
    file.kbDownloadedToday = lines.optionalNumber(30);
    file.dailyKbLimit = lines.optionalNumber(31);
    return file;
}

DropFile dorInfo(const Lines& lines) {
    lines.require(12, DropFormat::DorInfo);
    DropFile file;
    file.format = DropFormat::DorInfo;
    file.bbsName = lines.text(1);
    file.namesSystem = !file.bbsName.empty();
    const std::string port = upper(lines.text(4));
    file.commType = port.empty() || port == "COM0" || port == "COM0:" ? CommType::Local : CommType::Serial;
    file.realName = std::string(lines.text(7));
    // ENiGMA writes the first word of the user name as first and last name both.
    if (const std::string_view last = lines.text(8); !last.empty() && upper(last) != upper(file.realName))
        file.realName = file.realName.empty() ? std::string(last) : file.realName + " " + std::string(last);
    requireName(file, 7);
    // 1 is ANSI for most writers and 2 for the oldest: anything but 0 is ANSI-capable.
    file.ansi = lines.number(10, "graphics mode", 0, 255) != 0;
    file.securityLevel = static_cast<std::uint16_t>(lines.number(11, "security level", 0, maxLevel));
    file.secondsLeft = lines.timeLeft(12, "time left", false) * 60;
    return file;
}

DropFile chainTxt(const Lines& lines) {
    lines.require(16, DropFormat::ChainTxt);
    DropFile file;
    file.format = DropFormat::ChainTxt;
    file.alias = lines.text(2);
    file.realName = lines.text(3);
    requireName(file, 2);
    file.securityLevel = static_cast<std::uint16_t>(lines.number(11, "security level", 0, maxLevel));
    file.ansi = lines.number(14, "ANSI flag", 0, 1) != 0;
    file.secondsLeft = lines.timeLeft(16, "time left", true);
    // Line 20 is the speed, "KB" for a local login (WWIV, Mystic); 21 the COM port, 0 for none;
    // 22 the system's name, 23 the sysop's.
    const std::string speed = upper(lines.text(20));
    file.commType =
        speed.empty() || speed == "KB" || lines.text(21) == "0" ? CommType::Local : CommType::Serial;
    file.bbsName = lines.text(22);
    file.namesSystem = !file.bbsName.empty();
    return file;
}

// The file name without its folder.
std::string baseName(std::string_view name) {
    if (const auto slash = name.find_last_of('/'); slash != std::string_view::npos)
        name = name.substr(slash + 1);
    return upper(name);
}

// The file name without its folder, as written.
std::string_view fileName(std::string_view name) {
    if (const auto slash = name.find_last_of('/'); slash != std::string_view::npos)
        name = name.substr(slash + 1);
    return name;
}

// "DORINFO" n ".DEF" (any case): n as written, possibly empty; n is digits, or hexadecimal as
// Synchronet writes it, or one letter as ENiGMA writes it.
std::optional<std::string> dorInfoDigits(std::string_view name) {
    constexpr std::string_view head = "DORINFO", tail = ".DEF";
    const std::string base = upper(name);
    if (base.size() < head.size() + tail.size() || !base.starts_with(head) || !base.ends_with(tail))
        return std::nullopt;
    std::string n(name.substr(head.size(), name.size() - head.size() - tail.size()));
    if (n.size() > 5) return std::nullopt;
    if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z') return n;  // ENiGMA's nodes 11 and up
    if (!std::all_of(n.begin(), n.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return n;
}

}  // namespace

std::optional<DropFormat> dropFormatFromFileName(std::string_view name) {
    const std::string base = baseName(name);
    if (base == "DOOR32.SYS") return DropFormat::Door32;
    if (base == "DOOR.SYS") return DropFormat::DoorSys;
    if (base == "CHAIN.TXT") return DropFormat::ChainTxt;
    if (dorInfoDigits(fileName(name))) return DropFormat::DorInfo;
    return std::nullopt;
}

std::optional<std::uint16_t> nodeFromDropFileName(std::string_view name) {
    const auto n = dorInfoDigits(fileName(name));
    if (!n || n->empty() || *n == "1") return std::nullopt;
    const char c = (*n)[0];
    if (n->size() == 1) {
        if (c == '0') return 10;                                                      // ENiGMA
        if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(11 + (c - 'a'));  // ENiGMA
        if (c >= 'G' && c <= 'Z') return std::nullopt;
    }
    const long value = std::stol(*n, nullptr, 16);  // Synchronet: DORINFO%X.DEF
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<DropFormat> dropFormatFromName(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, DropFormat>, 4> names{{
        {"DOOR32", DropFormat::Door32},
        {"DOORSYS", DropFormat::DoorSys},
        {"DORINFO", DropFormat::DorInfo},
        {"CHAINTXT", DropFormat::ChainTxt},
    }};
    const std::string key = upper(name);
    for (const auto& [word, format] : names)
        if (key == word) return format;
    return dropFormatFromFileName(name);
}

const char* dropFileName(DropFormat format) {
    switch (format) {
        case DropFormat::Door32:
            return "DOOR32.SYS";
        case DropFormat::DoorSys:
            return "DOOR.SYS";
        case DropFormat::DorInfo:
            return "DORINFO1.DEF";
        case DropFormat::ChainTxt:
            return "CHAIN.TXT";
    }
    return "?";
}

std::variant<DropFile, DropFileError> parseDropFile(DropFormat format, std::string_view content) {
    try {
        const Lines lines(content);
        switch (format) {
            case DropFormat::Door32:
                return door32(lines);
            case DropFormat::DoorSys:
                return doorSys(lines);
            case DropFormat::DorInfo:
                return dorInfo(lines);
            case DropFormat::ChainTxt:
                return chainTxt(lines);
        }
        return DropFileError{1, "unknown drop file format"};
    } catch (const Fault& fault) {
        return DropFileError{fault.line, fault.what};
    }
}

}  // namespace karvel::host
