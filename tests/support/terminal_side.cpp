// The test caller's terminal: screen, cursor reports and waiting for text.
#include "support/terminal_side.h"

#include "support/client_wait.h"

namespace karvel::test {

namespace {

// Turns received bytes into a screen and the replies a terminal would give. feed returns those
// replies instead of sending them, so the owner of the line must write them out. data keeps
// everything for searches since the mark, while scan_ holds only what has not been shown yet.
constexpr std::string_view cursorRequest = "\x1b[6n";

}  // namespace

void TerminalSide::show(std::string_view bytes) {
    if (shows_ == host::Charset::Utf8)
        screen.feed(bytes);
    else
        screen.feedCp437(bytes);
}

std::string TerminalSide::feed(std::string_view bytes) {
    data += bytes;
    scan_ += bytes;
    std::string answers;
    std::size_t done = 0;
    for (auto at = scan_.find(cursorRequest); at != std::string::npos; at = scan_.find(cursorRequest, done)) {
        // Shown before the cursor is read, as the report must reflect the text ahead of the
        // request.
        show(std::string_view(scan_).substr(done, at - done));
        answers +=
            "\x1b[" + std::to_string(screen.cursorRow()) + ";" + std::to_string(screen.cursorCol()) + "R";
        done = at + cursorRequest.size();
    }
    // A tail that may begin a request waits for the rest of it.
    std::size_t keep = scan_.size();
    // A tail of "\x1b[6" matches at k = 3 and is held back; if "n" comes next, the request is
    // found whole.
    for (std::size_t k = 1; k < cursorRequest.size() && k <= scan_.size() - done; ++k)
        if (cursorRequest.starts_with(std::string_view(scan_).substr(scan_.size() - k)))
            keep = scan_.size() - k;
    show(std::string_view(scan_).substr(done, keep - done));
    scan_.erase(0, keep);
    return answers;
}

std::string TerminalSide::plainSinceMark() const {
    return withoutEscapes(data, mark_);
}

bool TerminalSide::arrived(std::string_view text) const {
    if (plainSinceMark().find(text) != std::string::npos) return true;
    // Old screen text alone is no arrival.
    if (data.size() <= mark_) return false;
    for (int row = 1; row <= 24; ++row)
        if (screen.rowText(row).find(text) != std::string::npos) return true;
    return false;
}

}  // namespace karvel::test
