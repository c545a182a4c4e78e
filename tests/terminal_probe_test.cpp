// Terminal detection: reports picked out of the input, the terminal-type table, and the probe run
// against terminals that show UTF-8, show CP437, or do not answer at all.
#include "session/terminal_probe.h"

#include <gtest/gtest.h>

#include "support/fake_terminal.h"

namespace karvel::host {
namespace {

using test::FakeTerminal;

// One input, cut into chunks as separate reads would deliver it. row and col count only when
// report is true; keys is what must be left over for the caller.
struct ScanCase {
    std::vector<std::string> chunks;
    bool report;
    int row, col;
    std::string keys;
};

// A report is ESC [ row ; column R, with both numbers present. "\x1b[", "24;" and "80R" together
// give row 24, column 80 and no keys, while "\x1b[;5R" lacks its row and must come out unchanged
// as keys.
TEST(CursorReportScanner, TakesReportsAndKeepsEveryOtherByteAsAKey) {
    const ScanCase cases[] = {
        {{"\x1b[12;40R"}, true, 12, 40, ""},
        {{"a\x1b[3;1Rb"}, true, 3, 1, "ab"},
        {{"\x1b[", "24;", "80R"}, true, 24, 80, ""},
        {{"\x1b[A"}, false, 0, 0, "\x1b[A"},                                // a cursor key
        {{"\x1b[;5R"}, false, 0, 0, "\x1b[;5R"},                            // no row
        {{"\x1b[5;R"}, false, 0, 0, "\x1b[5;R"},                            // no column
        {{"\x1b\x1b[2;2R"}, true, 2, 2, "\x1b"},                            // a lone Escape, then a report
        {{"\x1b[1234567890123;1R"}, false, 0, 0, "\x1b[1234567890123;1R"},  // absurdly long
    };
    for (const auto& c : cases) {
        CursorReportScanner scanner;
        for (const auto& chunk : c.chunks) scanner.feed(chunk);
        // The input ends here. Keys are taken only after the flush, so these cases say nothing
        // about what the scanner holds back before it.
        scanner.flush();
        const auto report = scanner.takeReport();
        // An assertion, not an expectation, because the next lines rely on it; a failure ends the
        // whole test, and the keys in the message tell which case it was.
        ASSERT_EQ(report.has_value(), c.report) << c.keys;
        if (report) {
            EXPECT_EQ(report->row, c.row);
            EXPECT_EQ(report->col, c.col);
        }
        EXPECT_EQ(scanner.takeKeys(), c.keys);
    }
}

// Case doesn't matter, and a known name may be followed by a dash and more: "XTERM-256COLOR"
// counts as xterm. A name that merely begins alike, such as "xtermish", gives no charset, as do
// "vt100" and an empty type, and the decision is left to other means.
TEST(TerminalTypes, BbsTerminalsGetCp437AndUnixTerminalsUtf8) {
    const struct {
        const char* type;
        std::optional<Charset> charset;
    } cases[] = {
        {"syncterm", Charset::Cp437},
        {"SyncTERM", Charset::Cp437},
        {"ansi", Charset::Cp437},
        {"ansi-bbs", Charset::Cp437},
        {"pcansi", Charset::Cp437},
        {"xterm", Charset::Utf8},
        {"XTERM-256COLOR", Charset::Utf8},
        {"screen.xterm-256color", std::nullopt},
        {"screen-256color", Charset::Utf8},
        {"tmux-256color", Charset::Utf8},
        {"linux", Charset::Utf8},
        {"putty", Charset::Utf8},
        {"vt100", std::nullopt},
        {"", std::nullopt},
        {"xtermish", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(charsetForTerminalType(c.type), c.charset) << c.type;
}

// The terminal's screen before the probe: a line the client printed, the cursor below it.
void prepare(FakeTerminal& terminal) {
    // The three spaces put the cursor in column 4, so a probe that left it at the start of the row
    // would be noticed.
    terminal.screen.feed("Connected to bbs.\r\n   ");
    ASSERT_EQ(terminal.screen.cursorRow(), 2);
    ASSERT_EQ(terminal.screen.cursorCol(), 4);
}

// An empty type means that there is none to wait for, unlike nullopt, which stands for a type
// still on its way. Tests that use it get their charset from the glyph test or the default.
const TerminalTypeSource noType = [](int) { return std::optional<std::string>(""); };

// The first variable that isn't empty decides alone, in the order LC_ALL, LC_CTYPE, LANG: with "C"
// in LC_ALL the result is nullopt even though LANG says UTF-8. The codeset is what follows the
// dot, up to an @; "utf8" and "Utf_8" both count as UTF-8, and the other codesets here give Cp437.
TEST(Locale, TheCodesetOfTheRankedVariableSaysUtf8OrCp437AndCOrNoCodesetSaysNothing) {
    struct Case {
        const char *lcAll, *lcCtype, *lang;
        std::optional<Charset> charset;
    };
    const Case cases[] = {
        {"", "", "C.UTF-8", Charset::Utf8},
        {"", "", "en_GB.utf8", Charset::Utf8},
        {"", "", "de_DE.UTF-8@euro", Charset::Utf8},
        {"", "", "en_US.Utf_8", Charset::Utf8},
        {"", "", "de_DE.ISO-8859-1", Charset::Cp437},
        {"", "", "en_US.IBM437", Charset::Cp437},
        {"", "", "C", std::nullopt},
        {"", "", "POSIX", std::nullopt},
        {"", "", "en_US", std::nullopt},
        {"", "", "en_US.", std::nullopt},
        {"", "", "", std::nullopt},
        {"C", "", "C.UTF-8", std::nullopt},                   // LC_ALL outranks LANG
        {"", "de_DE.ISO-8859-1", "C.UTF-8", Charset::Cp437},  // and so does LC_CTYPE
        {"C.UTF-8", "de_DE.ISO-8859-1", "C", Charset::Utf8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(charsetForLocale(effectiveLocale(c.lcAll, c.lcCtype, c.lang)), c.charset)
            << c.lcAll << " / " << c.lcCtype << " / " << c.lang;
}

TEST(Probe, Utf8TerminalIsFoundByTheZeroWidthCharacter) {
    FakeTerminal terminal(Charset::Utf8);
    prepare(terminal);
    const auto result = probeTerminal(terminal, noType);
    EXPECT_TRUE(result.ansi);
    EXPECT_EQ(result.charset, Charset::Utf8);
    EXPECT_EQ(result.source, CharsetSource::Probe);
    // One request finds out whether the terminal answers at all, the other belongs to the glyph
    // test; with a known terminal type the count is 1.
    EXPECT_EQ(terminal.cursorRequests, 2);
    EXPECT_EQ(terminal.screen.cursorRow(), 2);
    // The probe must leave no trace: the cursor stands where prepare left it.
    EXPECT_EQ(terminal.screen.cursorCol(), 4);
}

TEST(Probe, Cp437TerminalShowsThreeGlyphsWhichAreErasedAgain) {
    FakeTerminal terminal(Charset::Cp437);
    prepare(terminal);
    const auto result = probeTerminal(terminal, noType);
    EXPECT_TRUE(result.ansi);
    EXPECT_EQ(result.charset, Charset::Cp437);
    EXPECT_EQ(result.source, CharsetSource::Probe);
    EXPECT_EQ(terminal.screen.rowText(1).substr(0, 17), "Connected to bbs.");
    // Row 2 held only spaces before the probe, so any glyph not erased would show here.
    EXPECT_EQ(terminal.screen.rowText(2), std::string(80, ' '));
    EXPECT_EQ(terminal.screen.cursorRow(), 2);
    // Three glyphs from column 4 would leave the cursor in column 7, so erasing them isn't enough;
    // it must also be put back.
    EXPECT_EQ(terminal.screen.cursorCol(), 4);
}

TEST(Probe, AKnownTerminalTypeSettlesTheCharsetWithoutTheGlyphTest) {
    for (auto [type, charset] :
         {std::pair{"syncterm", Charset::Cp437}, std::pair{"xterm-256color", Charset::Utf8}}) {
        // The terminal shows UTF-8 in both rounds, so Cp437 for "syncterm" can come only from the
        // type; the glyph test would have said Utf8.
        FakeTerminal terminal(Charset::Utf8);
        int waitedMs = -1;
        // The init capture gives the lambda a variable of its own, because type is a structured
        // binding and C++17 doesn't let a lambda capture one directly.
        const auto result = probeTerminal(terminal, [&, t = type](int waitMs) {
            waitedMs = waitMs;
            return std::optional<std::string>(t);
        });
        EXPECT_TRUE(result.ansi);
        EXPECT_EQ(result.charset, charset) << type;
        EXPECT_EQ(result.source, CharsetSource::TerminalType);
        EXPECT_EQ(terminal.cursorRequests, 1);
        EXPECT_EQ(waitedMs, ProbeTiming{}.terminalTypeMs);  // a promised type is waited for
    }
}

TEST(Probe, ATypeStillOnItsWayFallsBackToTheGlyphTest) {
    FakeTerminal terminal(Charset::Cp437);
    // nullopt says that the type hasn't arrived within the wait, so the probe may not take it for
    // an answer.
    const auto result = probeTerminal(terminal, [](int) { return std::optional<std::string>(); });
    EXPECT_EQ(result.charset, Charset::Cp437);
    // Cp437 is also the default, so only the source shows that the glyph test was really run.
    EXPECT_EQ(result.source, CharsetSource::Probe);
}

TEST(Probe, SilentTerminalIsNotAnsiAndKeepsWhatTheCallerTyped) {
    FakeTerminal terminal(Charset::Utf8, /*answersCursor=*/false);
    terminal.hangUpWhenDone = false;
    terminal.type("hi\r");
    // Short timings, because this terminal never answers and the probe has to sit out its wait.
    const auto result = probeTerminal(terminal, noType, ProbeTiming{60, 60});
    EXPECT_FALSE(result.ansi);
    EXPECT_EQ(result.charset, Charset::Cp437);
    EXPECT_EQ(result.source, CharsetSource::Default);
    EXPECT_EQ(result.keys, "hi\r");
    // Without an answer to the first request there is no second: the glyph test would put
    // characters on a screen whose cursor the probe can't follow.
    EXPECT_EQ(terminal.cursorRequests, 1);
}

TEST(Probe, KeysTypedAroundTheReportsAreKeptInOrder) {
    FakeTerminal terminal(Charset::Utf8);
    // Typed before the probe starts, so the keys and the cursor reports share one input and must
    // be told apart.
    terminal.type("ab");
    const auto result = probeTerminal(terminal, noType);
    EXPECT_TRUE(result.ansi);
    EXPECT_EQ(result.keys, "ab");
}

TEST(Probe, ACallerWhoHangsUpAtOnceEndsTheProbe) {
    FakeTerminal terminal(Charset::Utf8);
    // Set before the probe runs, so it has to cope with a line that is dead from its first step.
    terminal.gone = true;
    const auto result = probeTerminal(terminal, noType);
    EXPECT_FALSE(result.ansi);
}

}  // namespace
}  // namespace karvel::host
