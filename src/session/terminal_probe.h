// What the caller's terminal is, found out before the visit: whether it answers a cursor-position
// request (then it speaks ANSI), and whether it shows UTF-8 or CP437 — from its telnet terminal
// type where that settles it, else by watching how far a zero-width character moves the cursor;
// and what a locale's name says of it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codec/ansi_encoder.h"
#include "codec/terminal_report.h"
#include "session/connection.h"

namespace karvel::host {

enum class CharsetSource { TerminalType, Probe, Default };

struct ProbeResult {
    bool ansi = false;
    Charset charset = Charset::Cp437;
    CharsetSource source = CharsetSource::Default;
    std::string keys;  // what the caller typed during the probe, for the login dialogue
};

struct ProbeTiming {
    int answerMs = 2000;        // how long a cursor report is waited for
    int terminalTypeMs = 1000;  // how long a promised terminal type is waited for after the report
};

// The terminal type as the connection knows it: nullopt while one was promised and has not come;
// "" when none will come. Called repeatedly.
using TerminalTypeSource = std::function<std::optional<std::string>(int waitMs)>;

// The locale a program started with these variables works in, as POSIX ranks them for the
// character type: LC_ALL, then LC_CTYPE, then LANG, each only when set and not empty.
std::string effectiveLocale(std::string_view lcAll, std::string_view lcCtype, std::string_view lang);
// What a locale's codeset says of the caller's terminal: UTF-8 for "….UTF-8" or "….utf8", CP437 for
// another codeset that names its bytes ("….ISO-8859-1", "….IBM437"); nothing for "C", "POSIX" or
// a locale without a codeset, which many systems send whatever their terminal shows.
std::optional<Charset> charsetForLocale(std::string_view locale);

// Runs the probe over the connection and leaves the screen as it found it. Returns with ansi false
// (and the terminal type's charset, else CP437) when the terminal does not answer or the caller
// is gone.
ProbeResult probeTerminal(Connection& connection, const TerminalTypeSource& terminalType,
                          const ProbeTiming& timing = {});

}  // namespace karvel::host
