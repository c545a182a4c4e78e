// The caller's end of a line seen as a terminal: what arrived, a screen model fed with it as a
// UTF-8 or CP437 terminal shows it, the answers to cursor-position requests worked out where each
// stands in the stream, and waiting for a text as a caller reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "codec/ansi_encoder.h"
#include "support/screen_model.h"

namespace karvel::test {

class TerminalSide {
  public:
    explicit TerminalSide(host::Charset shows) : shows_(shows) {}

    // Takes bytes as they arrived; returns what a terminal answers to them (a cursor report for
    // each request, from the screen as it stands where the request is), "" for none.
    std::string feed(std::string_view bytes);
    void mark() { mark_ = data.size(); }
    // What arrived since the mark, without escape sequences.
    std::string plainSinceMark() const;
    // Whether `text` arrived since the mark, or stands on the screen once anything arrived since:
    // a host that sends only what changes may leave some of a text's letters from before.
    bool arrived(std::string_view text) const;

    ScreenModel screen;
    std::string data;  // every byte as received

  private:
    void show(std::string_view bytes);

    host::Charset shows_;
    std::size_t mark_ = 0;
    std::string scan_;  // bytes not yet shown (a request may be split)
};

}  // namespace karvel::test
