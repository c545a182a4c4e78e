// The terminal's pen: the game's SGR applied to a PC attribute, and the shortest SGR from one
// terminal pen to another that shows an attribute.
#include "codec/terminal_pen.h"

namespace karvel::host {

bool applySgr(Pen& pen, const std::vector<int>& values) {
    for (int v : values) {
        if (v == 0) {
            pen = Pen{};
        } else if (v == 1) {
            pen.bright = true;
        } else if (v == 5) {
            pen.blink = true;
        } else if (v == 22) {
            pen.bright = false;
        } else if (v == 25) {
            pen.blink = false;
        } else if (v >= 30 && v <= 37) {
            pen.fg = pcToAnsiColour(v - 30);
        } else if (v == 39) {
            pen.fg = 7;
        } else if (v >= 40 && v <= 47) {
            pen.bg = pcToAnsiColour(v - 40);
        } else if (v == 49) {
            pen.bg = 0;
        } else {
            return false;
        }
    }
    return true;
}

bool penShows(int pen, int attr) {
    if (pen < 0 || (pen & 0xFF) != attr) return false;
    const Pen shown = Pen::of(attr);
    return !(shown.bright && shown.fg == 7) || (pen & penWhiteSet) != 0;
}

namespace {

// The parameters of the shortest SGR to a pen that shows `to`, and that pen.
struct PenChoice {
    SgrParameters params;
    int pen = -1;
};

PenChoice choosePen(int from, int to, bool reverse) {
    if (penShows(from, to) && (reverse || (from & penReverse) == 0)) return {SgrParameters{}, from};
    const Pen target = Pen::of(to);
    // Bright light grey names its colour: a terminal whose default colour is a theme of its own
    // (xterm.js, and many more) brightens bold text only in a colour set by number.
    const bool white = target.fg == 7 && target.bright;
    PenChoice best;
    best.params.add(0);
    if (target.bright) best.params.add(1);
    if (target.blink) best.params.add(5);
    if (target.fg != 7 || white) best.params.add(30 + pcToAnsiColour(target.fg));
    if (target.bg != 0) best.params.add(40 + pcToAnsiColour(target.bg));
    best.pen = to | (white ? penWhiteSet : 0);
    auto consider = [&best](const PenChoice& c) {
        if (sgrText(c.params).size < sgrText(best.params).size) best = c;
    };
    // Black on light grey as the default colours swapped. Only from the default colours: after
    // SGR 7 some terminals swap what the next colour parameters set and others do not.
    const bool reversible = reverse && (to & 0x7F) == 0x70;
    if (reversible) {
        PenChoice swapped;
        swapped.params.add(0);
        if (target.blink) swapped.params.add(5);
        swapped.params.add(7);
        swapped.pen = to | penReverse;
        consider(swapped);
    }
    if (from < 0) return best;

    const Pen current = Pen::of(from & 0xFF);
    if ((from & penReverse) != 0) {
        // Reversed, only blink is added; any other change starts from a reset.
        if (reverse && (from & 0x7F) == 0x70 && (to & 0xFF) == 0xF0) {
            PenChoice blink;
            blink.params.add(5);
            blink.pen = to | penReverse;
            consider(blink);
        }
        return best;
    }
    // Bright and blink are turned off only by a reset: SGR 22 and 25 are not known to the PC's
    // ANSI driver, and the terminals modelled on it show the colour bright on.
    if ((current.bright && !target.bright) || (current.blink && !target.blink)) return best;
    PenChoice delta;
    if (!current.bright && target.bright) delta.params.add(1);
    if (!current.blink && target.blink) delta.params.add(5);
    const bool whiteSet = current.fg == 7 && (from & penWhiteSet) != 0;
    if (current.fg != target.fg || (white && !whiteSet)) delta.params.add(30 + pcToAnsiColour(target.fg));
    if (current.bg != target.bg) delta.params.add(40 + pcToAnsiColour(target.bg));
    const bool whiteAfter = target.fg == 7 && (current.fg != 7 || whiteSet || white);
    delta.pen = to | (whiteAfter ? penWhiteSet : 0);
    consider(delta);
    if (reversible && (from & 0x7F) == 0x07 && !whiteSet && !current.bright) {
        PenChoice swapped;
        if (target.blink && !current.blink) swapped.params.add(5);
        swapped.params.add(7);
        swapped.pen = to | penReverse;
        consider(swapped);
    }
    return best;
}

}  // namespace

PenChange penChange(int from, int to, bool reverse) {
    const PenChoice choice = choosePen(from, to & 0xFF, reverse);
    return {std::string{sgrText(choice.params).view()}, choice.pen};
}

std::string sgrTransition(int from, int to) {
    return penChange(from, to).bytes;
}

std::size_t sgrLength(int from, int to) {
    return sgrText(choosePen(from, to & 0xFF, true).params).size;
}

}  // namespace karvel::host
