// The libvterm screen behind the scripted host.
#include "support/screen_model.h"

#include <vterm.h>

#include <utility>

#include "codec/ansi_encoder.h"
#include "host/cp437.h"

namespace karvel::test {

namespace {

// Turns the 1-based column and row into libvterm's 0-based position, which names the row first:
// column 1, row 1 is {0, 0}. The cell starts zeroed so that one libvterm does not fill in reads as
// empty.
VTermScreenCell cellAt(VTermScreen* screen, int col, int row) {
    VTermScreenCell cell{};
    VTermPos pos{row - 1, col - 1};
    vterm_screen_get_cell(screen, pos, &cell);
    return cell;
}

}  // namespace

ScreenModel::ScreenModel() {
    vt_ = vterm_new(24, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    state_ = vterm_obtain_state(vt_);
    // Bold text in one of the eight low colours then gets the bright colour index, as on a PC.
    vterm_state_set_bold_highbright(state_, 1);
    // libvterm wants the screen reset once before its first input.
    vterm_screen_reset(screen_, 1);
}

ScreenModel::~ScreenModel() {
    // The screen and the state belong to vt_ and are freed with it.
    vterm_free(vt_);
}

void ScreenModel::feed(std::string_view utf8) {
    vterm_input_write(vt_, utf8.data(), utf8.size());
}

void ScreenModel::feedCp437(std::string_view bytes) {
    std::string utf8;
    for (unsigned char b : bytes) {
        // Control bytes and 0x7F go through unchanged here, where feedPcTerminal draws most of
        // them as glyphs.
        if (b < 0x80)
            utf8 += static_cast<char>(b);
        else
            appendUtf8(utf8, cp437ToUnicode[b]);
    }
    feed(utf8);
}

void ScreenModel::feedPcTerminal(std::string_view bytes) {
    std::string utf8;
    for (unsigned char b : bytes) {
        const bool acted = b == 0x00 || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0C ||
                           b == 0x0D || b == 0x1B;
        // ESC and printable ASCII both pass as they are, so escape sequences reach libvterm
        // intact, while a byte such as 0x03 or 0x7F becomes its glyph.
        if ((b >= 0x20 && b < 0x7F) || acted)
            utf8 += static_cast<char>(b);
        else
            appendUtf8(utf8, cp437ToUnicode[b]);
    }
    feed(utf8);
}

void ScreenModel::clear() {
    vterm_screen_reset(screen_, 1);
}

char32_t ScreenModel::glyph(int col, int row) const {
    const auto cell = cellAt(screen_, col, row);
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

namespace {

// A cell's PC attribute; `themed`: as a terminal with a default colour of its own shows it, which
// brightens bold text only in a colour set by number (xterm.js, with the page's theme: light grey
// on black).
int pcAttribute(const VTermScreenCell& cell, bool themed) {
    // A foreground not set by index, the default among them, counts as light grey, and such a
    // background as black.
    int fg = 7;
    const bool fgDefault = !VTERM_COLOR_IS_INDEXED(&cell.fg);
    if (!fgDefault) {
        const int idx = cell.fg.indexed.idx;
        // ANSI and PC colour numbers differ by exchanged red and blue bits. Exchanging them twice
        // changes nothing, so the PC-to-ANSI map also serves for the way back: bright blue is ANSI
        // 12, its low part 4 becomes PC 1, and with the bright bit 9.
        fg = host::pcToAnsiColour(idx & 7) | (idx >= 8 ? 8 : 0);
    }
    int bg = 0;
    if (VTERM_COLOR_IS_INDEXED(&cell.bg)) bg = host::pcToAnsiColour(cell.bg.indexed.idx & 7);
    // Reversal comes before bold and blink, so that those bits apply to the colours as shown: bold
    // reversed grey on black becomes foreground 8 on background 7, attribute 7 × 16 + 8 = 120.
    if (cell.attrs.reverse) std::swap(fg, bg);
    if (cell.attrs.bold && !(themed && fgDefault && !cell.attrs.reverse)) fg |= 8;
    if (cell.attrs.blink) bg |= 8;
    return bg * 16 + fg;
}

}  // namespace

int ScreenModel::attribute(int col, int row) const {
    return pcAttribute(cellAt(screen_, col, row), false);
}

int ScreenModel::themedAttribute(int col, int row) const {
    return pcAttribute(cellAt(screen_, col, row), true);
}

std::string ScreenModel::text(int col, int row, int length) const {
    std::string out;
    // Stops at column 80, so the result may cover fewer cells than asked: column 78 with length 10
    // gives three.
    for (int c = col; c < col + length && c <= 80; ++c) appendUtf8(out, glyph(c, row));
    return out;
}

std::string ScreenModel::rowText(int row) const {
    return text(1, row, 80);
}

int ScreenModel::cursorCol() const {
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    return pos.col + 1;
}

int ScreenModel::cursorRow() const {
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    return pos.row + 1;
}

std::string ScreenModel::dump() const {
    std::string out;
    // One-digit row numbers get a blank in front so that the bars line up.
    for (int row = 1; row <= 24; ++row) {
        std::string line = rowText(row);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += (row < 10 ? " " : "") + std::to_string(row) + "|" + line + "\n";
    }
    return out;
}

}  // namespace karvel::test
