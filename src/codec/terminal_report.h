// What a terminal says about itself, as pure codecs: cursor-position reports picked out of the
// caller's bytes, and the table that tells the character set from a terminal type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/ansi_encoder.h"

namespace karvel::host {

struct CursorReport {
    int row = 0;
    int col = 0;
};

// Picks cursor-position reports (ESC [ row ; col R) out of typed bytes; every other byte is a key
// the caller typed and is kept, in order.
class CursorReportScanner {
  public:
    // Takes bytes as they arrive; a report may be split across calls.
    void feed(std::string_view bytes);
    std::optional<CursorReport> takeReport();
    // The caller's keys seen so far (an unfinished report is held back until it is decided).
    std::string takeKeys();
    // Gives up on an unfinished report: its bytes were keys after all.
    void flush();

  private:
    void byte(char c);

    std::string pending_;  // the start of what may be a report
    std::string keys_;
    std::optional<CursorReport> report_;
};

// CP437 for BBS terminals, UTF-8 for xterm-family and Unix consoles; nullopt for types that do not
// settle it (vt100, unknown). `type` in any case.
std::optional<Charset> charsetForTerminalType(std::string_view type);

}  // namespace karvel::host
