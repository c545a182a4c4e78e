// An 80 × 24 terminal screen (libvterm) fed with what a host sends, asked as a caller would see
// it: the glyph and PC attribute of a cell, a row's text, the cursor.
#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace karvel::test {

class ScreenModel {
  public:
    ScreenModel();
    ~ScreenModel();
    ScreenModel(const ScreenModel&) = delete;
    ScreenModel& operator=(const ScreenModel&) = delete;

    void feed(std::string_view utf8);
    // Bytes as a CP437 terminal shows them: every byte above 0x7F is its PC glyph.
    void feedCp437(std::string_view bytes);
    // Bytes as a PC's ANSI-BBS terminal shows them: CP437, with the low bytes drawn as their PC
    // glyphs (the card suits 3..6 among them) except those it acts on: NUL, BEL, BS, TAB, LF, FF,
    // CR and ESC.
    void feedPcTerminal(std::string_view bytes);
    void clear();  // back to a blank screen, cursor home

    // 1-based like the game's coordinates.
    char32_t glyph(int col, int row) const;  // U+0020 for an empty cell
    int attribute(int col, int row) const;   // PC: background × 16 + foreground
    // The attribute as a terminal with a themed default colour shows it (xterm.js on the web
    // page): bold text in the default colour is not brightened there.
    int themedAttribute(int col, int row) const;
    std::string text(int col, int row, int length) const;  // UTF-8 of `length` cells
    std::string rowText(int row) const;                    // all 80 cells, trailing blanks kept
    int cursorCol() const;
    int cursorRow() const;
    std::string dump() const;  // every row, trailing blanks cut: for failure messages

  private:
    VTerm* vt_;
    VTermScreen* screen_;
    VTermState* state_;
};

}  // namespace karvel::test
