// A caller's terminal behind a Connection, for tests of what the host does before the visit (the
// terminal probe, the login dialogue): what the host sends lands in a screen model as a UTF-8 or
// a CP437 terminal would show it, cursor-position requests are answered from that screen, and the
// caller's keys are handed out as scripted.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "codec/ansi_encoder.h"
#include "session/connection.h"
#include "support/screen_model.h"

namespace karvel::test {

class FakeTerminal : public host::Connection {
  public:
    explicit FakeTerminal(host::Charset charset, bool answersCursor = true)
        : charset_(charset), answersCursor_(answersCursor) {}

    // Keys the caller types, one chunk per call, handed out in order by receive.
    void type(std::string_view keys) { typed_.emplace_back(keys); }
    // When true, the caller types each chunk only once the host's output since the last one ends in
    // a prompt (": " or "? "), as a caller who reads the screen would.
    bool pacedByPrompts = false;
    // When true, the caller hangs up once every typed key was taken; else the line stays silent.
    bool hangUpWhenDone = true;

    void send(std::string_view bytes) override { out_ += bytes; }
    bool flush() override;
    bool receive(std::string& in, int timeoutMs) override;
    int waitFd() const override { return -1; }
    std::string peer() const override { return "test:1"; }

    ScreenModel screen;
    std::string sent;                 // every byte the host sent, as sent
    std::vector<std::string> writes;  // the same, one entry for each flush that sent anything
    int cursorRequests = 0;
    bool gone = false;

  private:
    void show(std::string_view bytes);

    host::Charset charset_;
    bool answersCursor_;
    std::string out_;
    std::deque<std::string> typed_;
    std::string sinceChunk_;  // output since the last chunk was typed
    std::string answers_;     // cursor reports not yet read by the host
};

}  // namespace karvel::test
