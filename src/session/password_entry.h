// A new password typed by the system operator for a caller: hidden while it is typed at a
// terminal, plain lines when it comes down a pipe, and the rule a password must meet so that the
// caller can type it again at the login.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <termios.h>

namespace karvel::host {

// Echo off on a terminal for the life of the object; given back on destruction (exceptions too)
// and on SIGINT, SIGTERM, SIGHUP and SIGQUIT, which then end the process as they would have. On
// a descriptor that is no terminal it does nothing. One at a time.
class HiddenEntry {
  public:
    explicit HiddenEntry(int fd);
    ~HiddenEntry();
    HiddenEntry(const HiddenEntry&) = delete;
    HiddenEntry& operator=(const HiddenEntry&) = delete;

    bool terminal() const { return terminal_; }

  private:
    int fd_;
    bool terminal_ = false;
    termios saved_{};
};

// One line read from fd without its line end (LF or CR LF). Only the first `keep` bytes are
// kept, so an endless line costs no memory and still reads as too long. A last line without its
// line end counts; nullopt when the input has ended. Throws std::runtime_error when reading fails.
std::optional<std::string> readEntryLine(int fd, std::size_t keep);

// Overwrites the text's bytes before it is let go.
void wipe(std::string& secret);

}  // namespace karvel::host
