// The host log, karvel.log: one line per entry with date, time, node, caller and text. Appended
// with one write per line, so the nodes of a forking server can share the file, and opened afresh
// for every line, so that a log renamed away (logrotate) is followed by a new one at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace karvel::host {

class HostLog {
  public:
    // Makes the file if it is missing and checks that it can be appended to; throws
    // std::runtime_error naming the file.
    explicit HostLog(const std::filesystem::path& file);

    // Writes one line; CP437 text becomes UTF-8 and control characters become blanks, so an
    // entry can never break the one-line-per-entry shape. The caller is cut to
    // maxLoggedCaller bytes and the text to maxLoggedText, each marked as loggedValue marks.
    // Failures to write are not fatal.
    void write(std::uint16_t node, std::string_view caller, std::string_view text);

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
};

// CP437 text (a caller's name, a node's activity) as the log and the operator's tools show it:
// UTF-8 by the CP437 table, every control character a blank. Names are CP437 wherever they are
// kept, so this is the one way any tool reads them, and no byte of a name reaches the operator's
// terminal raw (0x9B is the glyph it stands for in CP437, never an 8-bit CSI).
std::string operatorText(std::string_view cp437);

// A name as the operator types it on the command line (UTF-8) in the CP437 it is kept in, so
// "Müller" finds the door caller whose drop file wrote M 0x81 ller. Text that is not UTF-8, or
// holds a character CP437 lacks, is returned as it is.
std::string nameFromOperator(std::string_view typed);

// How much of an outside value (a name a caller sent, a terminal type, an SSH user) the log
// shows, and of a whole entry: a caller must not be able to make one line as long as they like.
inline constexpr std::size_t maxLoggedValue = 64;
inline constexpr std::size_t maxLoggedCaller = 64;
inline constexpr std::size_t maxLoggedText = 1024;

// An outside value as a log entry quotes it: as it is when it has at most `limit` bytes, else
// its first `limit` bytes and "...(N bytes)" with its whole length.
std::string loggedValue(std::string_view value, std::size_t limit = maxLoggedValue);

// The line as written, without the time stamp's source: "2026-12-22 00:13:23  node 1  Alice  text\n".
std::string formatLogLine(const std::tm& when, std::uint16_t node, std::string_view caller,
                          std::string_view text);

}  // namespace karvel::host
