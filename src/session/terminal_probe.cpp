// Terminal detection: the probe over the caller's connection.
#include "session/terminal_probe.h"

#include <cctype>
#include <chrono>
#include <string>

namespace karvel::host {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Sends a cursor-position request and waits for its answer; nullopt on silence or a lost caller.
std::optional<CursorReport> askCursor(Connection& connection, CursorReportScanner& scanner,
                                      std::string_view before, int answerMs) {
    connection.send(std::string(before) + "\x1b[6n");
    if (!connection.flush()) return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::milliseconds(answerMs);
    for (;;) {
        if (auto report = scanner.takeReport()) return report;
        const int left = msLeft(deadline);
        if (left == 0) return std::nullopt;
        std::string in;
        if (!connection.receive(in, left)) return std::nullopt;
        scanner.feed(in);
    }
}

}  // namespace

std::string effectiveLocale(std::string_view lcAll, std::string_view lcCtype, std::string_view lang) {
    for (const std::string_view value : {lcAll, lcCtype, lang})
        if (!value.empty()) return std::string(value);
    return "";
}

std::optional<Charset> charsetForLocale(std::string_view locale) {
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view codeset = locale.substr(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));  // "de_DE.UTF-8@euro"
    std::string plain;  // lower case without '-' and '_': "UTF-8", "utf8" and "Utf_8" alike
    for (const char c : codeset)
        if (c != '-' && c != '_') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (plain.empty()) return std::nullopt;
    return plain == "utf8" ? Charset::Utf8 : Charset::Cp437;
}

ProbeResult probeTerminal(Connection& connection, const TerminalTypeSource& terminalType,
                          const ProbeTiming& timing) {
    ProbeResult result;
    CursorReportScanner scanner;
    const auto finish = [&] {
        scanner.flush();
        result.keys += scanner.takeKeys();
        return result;
    };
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
        fromType(0);
        return finish();
    }
    result.ansi = true;
    if (fromType(timing.terminalTypeMs)) return finish();

    // A zero-width no-break space in UTF-8: nothing (or one cell) on a UTF-8 terminal, three
    // glyphs on a CP437 one.
    const auto second = askCursor(connection, scanner, "\xEF\xBB\xBF", timing.answerMs);
    if (second) {
        const bool sameRow = second->row == first->row;
        result.charset = sameRow && second->col - first->col < 3 ? Charset::Utf8 : Charset::Cp437;
        result.source = CharsetSource::Probe;
    }
    // Put the screen back: the probe's glyphs (if any) are erased.
    connection.send("\x1b[" + std::to_string(first->row) + ";" + std::to_string(first->col) + "H\x1b[K");
    connection.flush();
    return finish();
}

}  // namespace karvel::host
