// Line input as a pure codec: typed bytes in, echo bytes out, the finished text at Enter. Shared by
// every host's inputLine and by the login dialogue.
#pragma once

#include <cstdint>
#include <string>

namespace karvel::host {

enum class LineMode {
    Number = 3,  // decimal digits only: the game's wager fields
    Text = 0,    // printable ASCII
    Hidden = 1,  // printable ASCII, echoed as '*' (passwords)
};

class LineEditor {
  public:
    LineEditor(int maxLength, LineMode mode) : maxLength_(maxLength < 0 ? 0 : maxLength), mode_(mode) {}

    // Takes one typed byte; returns what to echo. Bytes the field does not admit echo nothing.
    std::string feed(std::uint8_t byte);
    bool done() const { return done_; }
    const std::string& text() const { return text_; }

  private:
    int maxLength_;
    LineMode mode_;
    std::string text_;
    bool done_ = false;
};

LineMode lineModeFor(int hostMode);

}  // namespace karvel::host
