// Whole visits run through the scripted host with the real encoder and, beside it, a plain
// encoder that sends every operation as it comes. After every flush both outputs go into their
// own screen model, and the two screens must agree cell for cell and in the cursor: whatever the
// encoder leaves out, the caller's screen at every pause is the same. In UTF-8 and in CP437. The
// encoder's screen is read as a terminal with a themed default colour shows it (bold is no
// brighter in the default colour), the plain one as the PC means it: a bright glyph whose colour
// the encoder left to the terminal's default shows as a difference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/ansi_encoder.h"
#include "support/plain_encoder.h"
#include "support/screen_model.h"
#include "support/scripted_host.h"

namespace karvel::test {
namespace {

using host::Charset;

// Feeds both encoders' output into two screens and compares them at every flush.
class Comparison : public OutputMirror {
  public:
    explicit Comparison(Charset charset) : charset_(charset), plain_(charset) {}

    void text(std::string_view cp437) override { plain_.text(cp437); }
    void moveCursor(int col, int row) override { plain_.moveCursor(col, row); }
    void setAttribute(int attr) override { plain_.setAttribute(attr); }
    void clearToEndOfLine() override { plain_.clearToEndOfLine(); }
    void flushed(std::string_view sent) override {
        const std::string everything = plain_.take();
        realBytes += sent.size();
        plainBytes += everything.size();
        if (sent.empty() && everything.empty()) return;  // both screens as they were
        feed(real_, realTerminal_, sent);
        feed(reference_, plainTerminal_, everything);
        ++flushes;
        if (mismatch.empty()) mismatch = compare();
    }

    std::size_t flushes = 0;
    std::size_t realBytes = 0, plainBytes = 0;
    std::string mismatch;  // the first difference, with both screens

  private:
    void feed(ScreenModel& screen, Cp437Terminal& terminal, std::string_view bytes) {
        if (charset_ == Charset::Utf8)
            screen.feed(bytes);
        else
            screen.feed(terminal.toUtf8(bytes));
    }
    std::string compare() const {
        std::string where;
        for (int row = 1; row <= 24 && where.empty(); ++row)
            for (int col = 1; col <= 80 && where.empty(); ++col) {
                const bool sameGlyph = real_.glyph(col, row) == reference_.glyph(col, row);
                if (!sameGlyph || real_.themedAttribute(col, row) != reference_.attribute(col, row))
                    where = "cell " + std::to_string(col) + "," + std::to_string(row) + ": attribute " +
                            std::to_string(real_.themedAttribute(col, row)) + " against " +
                            std::to_string(reference_.attribute(col, row));
            }
        if (where.empty() &&
            (real_.cursorCol() != reference_.cursorCol() || real_.cursorRow() != reference_.cursorRow()))
            where = "cursor " + std::to_string(real_.cursorCol()) + "," + std::to_string(real_.cursorRow()) +
                    " against " + std::to_string(reference_.cursorCol()) + "," +
                    std::to_string(reference_.cursorRow());
        if (where.empty()) return {};
        return "flush " + std::to_string(flushes) + ", " + where + "\nencoder:\n" + real_.dump() +
               "plain:\n" + reference_.dump();
    }

    Charset charset_;
    PlainEncoder plain_;
    ScreenModel real_, reference_;
    Cp437Terminal realTerminal_, plainTerminal_;
};

struct Keys {
    const char* bytes;
    std::int64_t atMs;
};

struct Scenario {
    const char* name;
    std::vector<Keys> keys;
    std::vector<std::string> values;  // the command line
    std::int32_t timeUsed = 0, kbUsed = 0;
    std::int16_t level = 10;
};

// The visits of the whole-visit tests, and a few more ways through the game.
const Scenario scenarios[] = {
    {"time hand, kb hand, decline", {{"n\r7\r4\ry4\r150\r\rn", 0}}, {"30", "200", "1"}},
    {"instructions, last bet replay, quit", {{"y\r\r5\r\r4\r\r\r\ry66\r", 0}}, {"30", "200", "1"}},
    {"holds and a second hand", {{"n\r9\r\r6\r6\r4\ry\r66\r\r\r\r6\rn", 0}}, {"30", "200", "1"}},
    {"tutor, then escape at the menu", {{"n666\r2\x1b", 0}, {"\x1b", 2'000}}, {}, 56, 1000},
    {"tutor paging", {{"n666\r22\x1b[B8\x1b[A\x1b[D\x1b[C2", 0}, {"\x1b", 3'000}, {"666\r", 4'000}}, {}},
    {"refused stakes, then quit", {{"n\r66\r66\r", 0}}, {"30", "200", "1"}, 56},
    {"level without limits", {{"n\r6\r666\r", 0}}, {}, 0, 0, 7},
    {"too many minutes, then escape", {{"n\r99\r", 0}, {"\x1b", 5'000}}, {"30", "200", "1"}},
    {"left waiting at the menu", {{"n\r7\r4\ry", 0}}, {"30", "200", "1"}},
};

class EncoderEquivalence : public testing::TestWithParam<Charset> {};

TEST_P(EncoderEquivalence, EveryScreenAtEveryFlushIsTheSameAsWithAPlainEncoder) {
    std::size_t realTotal = 0, plainTotal = 0;
    for (const Scenario& s : scenarios) {
        ScriptedHost host(GetParam(), 7);
        host.account.timeCounter = s.timeUsed;
        host.account.kbCounter = s.kbUsed;
        host.account.securityLevel = s.level;
        for (const Keys& k : s.keys) host.type(k.bytes, k.atMs);
        Comparison comparison(GetParam());
        host.mirror = &comparison;
        host.runVisit(s.values);
        EXPECT_EQ(comparison.mismatch, "") << s.name;
        EXPECT_GT(comparison.flushes, 5u) << s.name << ": the visit ran";
        realTotal += comparison.realBytes;
        plainTotal += comparison.plainBytes;
    }
    EXPECT_LT(realTotal * 10, plainTotal * 9) << "the encoder leaves out what changes nothing";
}

INSTANTIATE_TEST_SUITE_P(Charsets, EncoderEquivalence, testing::Values(Charset::Utf8, Charset::Cp437),
                         [](const testing::TestParamInfo<Charset>& p) {
                             return p.param == Charset::Utf8 ? "Utf8" : "Cp437";
                         });

// The comparison itself sees a difference: one wrong attribute, one missing glyph, a cursor off by
// one.
TEST(EncoderEquivalenceCheck, FindsADifference) {
    struct Fault {
        const char* name;
        std::string extra;
    };
    const Fault faults[] = {
        {"attribute", "\x1b[5;5H\x1b[0;31mq"},
        {"glyph", "\x1b[5;5H\x1b[0mr"},
        {"cursor", "\x1b[C"},
    };
    for (const Fault& f : faults) {
        Comparison comparison(Charset::Utf8);
        comparison.setAttribute(0x07);
        comparison.text("\f");
        comparison.moveCursor(5, 5);
        comparison.text("q");
        comparison.flushed("\x1b[0m\x1b[2J\x1b[5;5Hq" + f.extra);
        EXPECT_NE(comparison.mismatch, "") << f.name;
    }
}

}  // namespace
}  // namespace karvel::test
