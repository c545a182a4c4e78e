// Line editing: which bytes a field admits, Backspace, Enter.
#include "codec/line_editor.h"

namespace karvel::host {

LineMode lineModeFor(int hostMode) {
    // Every value but 3 gives Text, 1 included, so Hidden has to be passed to the constructor
    // directly.
    return hostMode == 3 ? LineMode::Number : LineMode::Text;
}

std::string LineEditor::feed(std::uint8_t byte) {
    if (done_) return {};
    // After the CR of a CR LF pair, done_ makes the next call drop the LF.
    if (byte == '\r' || byte == '\n') {
        done_ = true;
        return {};
    }
    if (byte == '\b' || byte == 0x7F) {
        if (text_.empty()) return {};
        text_.pop_back();
        return "\b \b";
    }
    const bool admitted =
        mode_ == LineMode::Number ? (byte >= '0' && byte <= '9') : (byte >= 0x20 && byte < 0x7F);
    // A full field ignores further characters but still takes Backspace and Enter.
    if (!admitted || static_cast<int>(text_.size()) >= maxLength_) return {};
    text_ += static_cast<char>(byte);
    return mode_ == LineMode::Hidden ? std::string("*") : std::string(1, static_cast<char>(byte));
}

}  // namespace karvel::host
