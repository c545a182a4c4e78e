// Terminal detection: cursor-position reports picked out of the input, the table of terminal
// types, and the probe itself.
#include "bbs/terminal_probe.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

namespace karvel::bbs {

namespace {

// Rows are tried from the top and the first match wins. The type is lowered before the comparison,
// so every name here must be lower case. "ansi" is not a prefix rule, so "ansi-bbs" needs its own
// row.
struct TypeRule {
    const char* name;
    bool prefix;  // also matches "name-anything" ("xterm-256color")
    Charset charset;
};

// BBS terminals draw the PC character set; Unix terminal families expect UTF-8.
constexpr TypeRule typeRules[] = {
    {"syncterm", true, Charset::Cp437},   {"ansi", false, Charset::Cp437},
    {"ansi-bbs", false, Charset::Cp437},  {"pcansi", true, Charset::Cp437},
    {"ansi.sys", false, Charset::Cp437},  {"cp437", false, Charset::Cp437},
    {"netrunner", false, Charset::Cp437}, {"xterm", true, Charset::Utf8},
    {"screen", true, Charset::Utf8},      {"tmux", true, Charset::Utf8},
    {"linux", false, Charset::Utf8},      {"putty", true, Charset::Utf8},
    {"rxvt", true, Charset::Utf8},        {"alacritty", false, Charset::Utf8},
    {"foot", true, Charset::Utf8},        {"konsole", true, Charset::Utf8},
    {"gnome", true, Charset::Utf8},       {"vte", true, Charset::Utf8},
};

using Clock = std::chrono::steady_clock;

// Clamped at 0 and cut to whole milliseconds, so a remainder under one millisecond already counts
// as expired in askCursor.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Sends a cursor-position request and waits for its answer; nullopt on silence or a lost caller.
std::optional<CursorReport> askCursor(Connection& connection, CursorReportScanner& scanner,
                                      std::string_view before, int answerMs) {
    // The text goes out ahead of the request, so the reported position is the one after the
    // terminal has drawn it.
    connection.send(std::string(before) + "\x1b[6n");
    if (!connection.flush()) return std::nullopt;
    // One deadline covers the whole wait: keys typed meanwhile go round the loop without extending
    // it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(answerMs);
    for (;;) {
        // Looked at before the clock, so a report completed by the last bytes read still counts
        // when the time is up.
        if (auto report = scanner.takeReport()) return report;
        const int left = msLeft(deadline);
        if (left == 0) return std::nullopt;
        std::string in;
        if (!connection.receive(in, left)) return std::nullopt;
        scanner.feed(in);
    }
}

}  // namespace

void CursorReportScanner::feed(std::string_view bytes) {
    for (char c : bytes) byte(c);
}

// Holds back a possible report in pending_ until it is complete or broken. As pending_ outlives
// the call, a report may arrive split over several reads.
void CursorReportScanner::byte(char c) {
    if (pending_.empty()) {
        if (c == '\x1b')
            pending_ += c;
        else
            keys_ += c;
        return;
    }
    const bool digit = c >= '0' && c <= '9';
    // Accepts only ESC [ digits ; digits R, with at least one digit on each side. The cap of 12
    // held bytes leaves at most 8 digits for one number, so std::stoi cannot overflow below.
    const bool fits = pending_.size() == 1 ? c == '['
                      : digit              ? pending_.size() < 12
                      : c == ';'           ? pending_.find(';') == std::string::npos && pending_.size() > 2
                      : c == 'R'           ? pending_.find(';') != std::string::npos && pending_.back() != ';'
                                           : false;
    if (!fits) {
        // Not a report after all (a cursor key, a lone Escape): the bytes were keys.
        flush();
        // pending_ is empty now, so this goes one level deep at most. The byte is judged afresh:
        // in ESC ESC [ the second Escape can still open a report.
        byte(c);
        return;
    }
    if (c != 'R') {
        pending_ += c;
        return;
    }
    // For ESC [24;80R the semicolon is at index 4: row is "24" from index 2, col is "80" from
    // index 5.
    const auto semicolon = pending_.find(';');
    CursorReport report;
    report.row = std::stoi(pending_.substr(2, semicolon - 2));
    report.col = std::stoi(pending_.substr(semicolon + 1));
    report_ = report;
    pending_.clear();
}

// Hands each report out once, so the second question cannot be answered by the first one's report.
std::optional<CursorReport> CursorReportScanner::takeReport() {
    auto report = report_;
    report_.reset();
    return report;
}

std::string CursorReportScanner::takeKeys() {
    std::string keys;
    keys.swap(keys_);
    return keys;
}

// Held bytes arrived after those in keys_, so appending them keeps the typing order.
void CursorReportScanner::flush() {
    keys_ += pending_;
    pending_.clear();
}

std::optional<Charset> charsetForTerminalType(std::string_view type) {
    std::string lower(type);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& rule : typeRules) {
        const std::string_view name = rule.name;
        if (lower == name) return rule.charset;
        // "xterm-256color" matches "xterm" because a dash follows at index 5; "xtermx" does not.
        if (rule.prefix && lower.size() > name.size() && lower.starts_with(name) && lower[name.size()] == '-')
            return rule.charset;
    }
    return std::nullopt;
}

ProbeResult probeTerminal(Connection& connection, const TerminalTypeSource& terminalType,
                          const ProbeTiming& timing) {
    ProbeResult result;
    CursorReportScanner scanner;
    // Every return goes through here, so keys typed during the probe, even a half-received
    // sequence, reach the caller.
    const auto finish = [&] {
        scanner.flush();
        result.keys += scanner.takeKeys();
        return result;
    };
    // Leaves result untouched unless a type arrives and the table knows it.
    const auto fromType = [&](int waitMs) {
        const auto type = terminalType(waitMs);
        if (!type) return false;
        const auto charset = charsetForTerminalType(*type);
        if (!charset) return false;
        result.charset = *charset;
        result.source = CharsetSource::TerminalType;
        return true;
    };

    const auto first = askCursor(connection, scanner, "", timing.answerMs);
    if (!first) {
        // Without a cursor answer, the type is asked for with no wait and ansi is not set.
        fromType(0);
        return finish();
    }
    result.ansi = true;
    // A known type settles the charset, and the glyph test is skipped.
    if (fromType(timing.terminalTypeMs)) return finish();

    // A zero-width no-break space in UTF-8: nothing (or one cell) on a UTF-8 terminal, three
    // glyphs on a CP437 one.
    const auto second = askCursor(connection, scanner, "\xEF\xBB\xBF", timing.answerMs);
    if (second) {
        const bool sameRow = second->row == first->row;
        // From column 1, a UTF-8 terminal reports 1 or 2, a difference under 3; a CP437 one
        // reports 4, a difference of 3. A changed row means the glyphs wrapped, which also counts
        // as CP437.
        result.charset = sameRow && second->col - first->col < 3 ? Charset::Utf8 : Charset::Cp437;
        result.source = CharsetSource::Probe;
    }
    // Put the screen back: the probe's glyphs (if any) are erased.
    connection.send("\x1b[" + std::to_string(first->row) + ";" + std::to_string(first->col) + "H\x1b[K");
    connection.flush();
    return finish();
}

}  // namespace karvel::bbs
