// The fake terminal: a screen model that answers cursor-position requests.
#include "support/fake_terminal.h"

#include <chrono>
#include <thread>

#include "host/cp437.h"

namespace karvel::test {

namespace {}  // namespace

void FakeTerminal::show(std::string_view bytes) {
    if (charset_ == host::Charset::Utf8) {
        screen.feed(bytes);
        return;
    }
    screen.feedCp437(bytes);
}

// Moves what send() gathered to the screen, cutting it at each cursor request, so the answer gives
// the cursor where it stood at that point: for "ab", a request and "cd", the report tells the
// position after "ab".
bool FakeTerminal::flush() {
    if (gone) return false;
    sent += out_;
    if (!out_.empty()) writes.push_back(out_);
    sinceChunk_ += out_;
    std::string_view rest = out_;
    static constexpr std::string_view request = "\x1b[6n";
    for (auto at = rest.find(request); at != std::string_view::npos; at = rest.find(request)) {
        show(rest.substr(0, at));
        ++cursorRequests;
        if (answersCursor_)
            answers_ +=
                "\x1b[" + std::to_string(screen.cursorRow()) + ";" + std::to_string(screen.cursorCol()) + "R";
        rest.remove_prefix(at + request.size());
    }
    show(rest);
    out_.clear();
    return true;
}

// False means the line is gone; true with `in` unchanged means nothing came in this slice.
bool FakeTerminal::receive(std::string& in, int timeoutMs) {
    if (gone || !flush()) return false;
    const bool prompted = sinceChunk_.ends_with(": ") || sinceChunk_.ends_with("? ");
    const bool chunkReady = !typed_.empty() && (!pacedByPrompts || prompted);
    if (answers_.empty() && !chunkReady) {
        // Reached only with no answer pending, so the host gets its last cursor report before the
        // hang-up.
        if (typed_.empty() && hangUpWhenDone) {
            gone = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 5)));
        return true;
    }
    // Answers first: a terminal answers a request before the caller's next keystroke.
    in += answers_;
    answers_.clear();
    if (chunkReady) {
        in += typed_.front();
        typed_.pop_front();
        // The next paced chunk needs a new prompt; the one just answered no longer counts.
        sinceChunk_.clear();
    }
    return true;
}

}  // namespace karvel::test
