// Cursor-position reports and the terminal-type table.
#include "codec/terminal_report.h"

#include <algorithm>
#include <cctype>

namespace karvel::host {

namespace {

// Two independent codecs. The scanner passes each byte through a small state machine: outside a
// candidate, bytes go straight to the keys, while an ESC opens a candidate that ends as a stored
// report or goes back to the keys in typed order. Terminal types are looked up in a table of
// lower-case names.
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

}  // namespace

void CursorReportScanner::feed(std::string_view bytes) {
    for (char c : bytes) byte(c);
}

void CursorReportScanner::byte(char c) {
    if (pending_.empty()) {
        if (c == '\x1b')
            pending_ += c;
        else
            keys_ += c;
        return;
    }
    const bool digit = c >= '0' && c <= '9';
    // Digits stop once twelve bytes are held, and the semicolon needs a row digit before it and R
    // a column digit after it. So neither number is empty or longer than eight digits, and
    // std::stoi below cannot throw.
    const bool fits = pending_.size() == 1 ? c == '['
                      : digit              ? pending_.size() < 12
                      : c == ';'           ? pending_.find(';') == std::string::npos && pending_.size() > 2
                      : c == 'R'           ? pending_.find(';') != std::string::npos && pending_.back() != ';'
                                           : false;
    if (!fits) {
        // Not a report after all (a cursor key, a lone Escape): the bytes were keys.
        flush();
        // With the candidate flushed, this goes one level deep at most. The byte is judged afresh,
        // so in ESC ESC [ 5 ; 1 0 R the first ESC becomes a key and the second starts the report.
        byte(c);
        return;
    }
    if (c != 'R') {
        pending_ += c;
        return;
    }
    const auto semicolon = pending_.find(';');
    CursorReport report;
    report.row = std::stoi(pending_.substr(2, semicolon - 2));
    report.col = std::stoi(pending_.substr(semicolon + 1));
    // A report not yet taken is replaced, so the newest wins.
    report_ = report;
    pending_.clear();
}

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

// A lone Escape stays pending until another byte arrives or this is called.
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
        // The hyphen keeps longer words out: "xterm-256color" matches "xterm", but "footer" does
        // not match "foot".
        if (rule.prefix && lower.size() > name.size() && lower.starts_with(name) && lower[name.size()] == '-')
            return rule.charset;
    }
    return std::nullopt;
}

}  // namespace karvel::host
