// The Quick Tutor: three framed pages over the table frame that explain the eight winning hands,
// paged with Up and Down (or 8 and 2) and left with Escape.
#include "game/tutor.h"

#include <string>

#include "game/screens.h"
#include "host/cp437.h"
#include "host/host_services.h"
#include "term/colour_writer.h"
#include "term/key_reader.h"

namespace karvel {

// Shows one of three twelve-line pages over rows 5..16 and redraws it after each key until Escape.
// A page is built as one string of rows, each measured by its visible cells so that the right edge
// stays in column 79, and is then sent through the colour writer in one go. The page number is
// module-level state that each run sets back to 1. Leaving clears only the message line, so the
// last page stays on screen until the caller draws over it.
int tutorPage = 1;

namespace {

// Cells a text fills on screen: its @X colour codes take none.
int visibleWidth(const std::string& text) {
    // Counts one cell per byte, so the text must already be in single-byte CP437. A code such as
    // @X0F is four bytes: three are skipped here and the loop's own step takes the fourth.
    int width = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '@' && i + 1 < text.size() && text[i + 1] == 'X') {
            i += 3;
            continue;
        }
        ++width;
    }
    return width;
}

// A line already at or past the width is left as it is; the floor of 0 keeps a negative difference
// from turning into a huge count.
void padTo(std::string& line, int width) {
    line.append(std::max(0, width - visibleWidth(line)), ' ');
}

std::string edgeRow(const char* opening) {
    std::string line = opening;
    for (int i = 0; i < 77; ++i) line += "─"_cp;
    return line + "@X0F" + "┐"_cp + "\n";
}
// The row's own left edge counts towards the 78 cells, which puts the right edge in column 79.
std::string closeRow(std::string line) {
    padTo(line, 78);
    return line + "@X0F" + "│"_cp + "\n";
}
std::string emptyRow() {
    return closeRow(std::string("@X08") + "│"_cp);
}
// These pieces fill exactly 78 cells with a one-digit page number: 1 + 28 + 21 + 19 + 9.
std::string titleRow(int page) {
    std::string line = std::string("@X08") + "│"_cp + std::string(28, ' ') + "@X0FQ U I C K   T U T O R" +
                       std::string(19, ' ') + "P@X07age " + std::to_string(page) + "/3 ";
    return closeRow(line);
}
// Padding the name to 18 cells starts the text in column 19, level with the example below it. The
// text takes the colour that the name ends in.
std::string definitionRow(const char* name, const char* text) {
    std::string line = std::string("@X08") + "│"_cp + " " + name;
    padTo(line, 18);
    return closeRow(line + text);
}
std::string exampleRow(const char* text) {
    return closeRow(std::string("@X08") + "│"_cp + std::string(17, ' ') + text);
}
// Ends without a newline, so the cursor stays on row 16.
std::string bottomRow() {
    std::string line = std::string("@X08") + "└"_cp + "@X0F";
    for (int i = 0; i < 77; ++i) line += "─"_cp;
    return line + "┘"_cp;
}

// The twelve lines of a page, rows 5..16.
std::string pageText(int page) {
    // Each case adds eight rows to these three and the bottom edge, so a new page fully covers the
    // old one without a wipe.
    std::string text = edgeRow(page == 1 ? "@X07@X08\xDA" : "@X08\xDA") + titleRow(page) + emptyRow();
    switch (page) {
        case 1:
            text += definitionRow("@X0FP@X07air", "is a combination of 2 cards of the same rank.") +
                    exampleRow("@X07Example : 2 Kings or 2 Jacks") + emptyRow() +
                    definitionRow("@X0FD@X07ouble @X0FP@X07air", "is a combination of 2 Pairs.") +
                    exampleRow("@X07Example : 2 Queens AND 2 Kings") + emptyRow() +
                    definitionRow("@X0FS@X07mall @X0FS@X07treet",
                                  "is a combination of 4 cards in ascending order.") +
                    exampleRow("@X07Example : Two, Three, Four and Five");
            break;
        case 2:
            text += definitionRow("@X0FL@X07arge @X0FS@X07treet",
                                  "is a combination of 5 cards in ascending order.") +
                    exampleRow("@X07Example : Nine, Ten, Jack, Queen and King") + emptyRow() +
                    definitionRow("@X0FT@X07hree of a @X0FK@X07ind",
                                  "is a combination of 3 cards of the same rank.") +
                    exampleRow("@X07Example : 3 Queens or 3 Nines") + emptyRow() +
                    definitionRow("@X0FF@X07ull @X0FH@X07ouse",
                                  "is a combination of a Three of a Kind and a Pair") +
                    exampleRow("@X07Example : 3 Jacks AND 2 Fives");
            break;
        default:
            text += definitionRow("@X0FF@X07our of a @X0FK@X07ind",
                                  "is a combination of 4 cards in the same rank.") +
                    exampleRow("@X07Example : 4 Aces or 4 Two's") + emptyRow() +
                    definitionRow("@X0FP@X07oker", "is a combination of 5 cards in the same rank.") +
                    exampleRow("@X07Example : 5 Nines or 5 Jacks") + emptyRow() + emptyRow() +
                    closeRow(std::string("@X08") + "│"_cp + std::string(23, ' ') +
                             "@X0FP@X07ress [@X0FESC@X07] to return to @X0FK@X07arvel.");
            break;
    }
    return text + bottomRow();
}

}  // namespace

void runQuickTutor() {
    tutorPage = 1;
    clearMessageLine();
    moveCursor(2, 21);
    print(
        "\x1b[0;1m\x1b[18CP\x1b[0mress the \x1b[1mC\x1b[0mursor \x1b[1mK\x1b[0meys to move \x1b[1mU\x1b[0mp "
        "and "
        "\x1b[1mD\x1b[0mown");
    for (;;) {
        moveCursor(1, 5);
        writeColoured(pageText(tutorPage).c_str());
        const KeyCode key = readKey();
        if (key == keyEscape) {
            clearMessageLine();
            return;
        }
        if ((key == keyDown || key == '2') && tutorPage < 3) ++tutorPage;
        // Both steps stop at the ends: Down on page 3, like an unknown key, just redraws the same
        // page.
        if ((key == keyUp || key == '8') && tutorPage > 1) --tutorPage;
    }
}

}  // namespace karvel
