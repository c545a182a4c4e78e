// The host log, karvel.log: one line per entry with date, time, node, caller and text. Appended
// with one write per line, so the nodes of a forking server can share the file, and opened afresh
// for every line, so that a log renamed away (logrotate) is followed by a new one at once.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace karvel::bbs {

class HostLog {
  public:
    // Makes the file if it is missing and checks that it can be appended to; throws
    // std::runtime_error naming the file.
    explicit HostLog(const std::filesystem::path& file);

    // Writes one line; CP437 text becomes UTF-8 and control characters become blanks, so an
    // entry can never break the one-line-per-entry shape. Failures to write are not fatal.
    void write(std::uint16_t node, std::string_view caller, std::string_view text);

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
};

// The line as written, without the time stamp's source: "2026-12-22 00:13:23  node 1  Alice  text\n".
std::string formatLogLine(const std::tm& when, std::uint16_t node, std::string_view caller,
                          std::string_view text);

}  // namespace karvel::bbs
