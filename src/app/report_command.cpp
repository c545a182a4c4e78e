// karvel report: what the game gave away and took over a period, from the hand journal of a data
// folder, with the measured return beside the exact ones so the operator can tell luck from skill.
// As 80 columns of text, JSON, one self-contained HTML file with charts, or an ANSI bulletin of the
// day's and the week's winners and losers that the BBS shows its callers.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "app/report_assets.h"
#include "codec/ansi_encoder.h"
#include "data/account_store.h"
#include "data/credentials.h"
#include "data/data_folder.h"
#include "data/hand_report.h"
#include "data/host_log.h"
#include "data/safe_write.h"
#include "host/cp437.h"
#include "host/vocabulary.h"
#include "odds/odds.h"

namespace karvel::app {

namespace {

// The command line as CLI11 fills it in: setupReport binds each option to a field here and
// runReport reads them after parsing. An empty string means the option was not given.
struct ReportOptions {
    std::string data = "karvel-data";
    // Days as YYYY-MM-DD. An empty one leaves that end of the period open.
    std::string from, to, caller;
    std::string bbs;  // the tag of the --caller's BBS
    bool json = false;
    std::string html;
    std::string bulletin;
    bool cp437 = false;
    bool utf8 = false;
};

// The exact figures the measured ones are set against.
struct Exact {
    // Expected payout per unit staked, the same measure as the report's meanReturn: 1.0 would hand
    // back the stake on average.
    double bestHold = 0;
    double holdNothing = 0;
    std::array<double, handRankNames.size()> bestHoldRanks{};
};

// Runs the shoe analysis and picks two of its strategies out by tag, so the order of the results
// does not matter. A strategy missing from them would leave its figures at zero.
Exact exactFigures() {
    const odds::ShoeAnalysis shoe = odds::analyseShoe();
    Exact e;
    for (const auto& r : shoe.results) {
        if (r.strategy == odds::Strategy::BestHold) {
            e.bestHold = r.expectedReturn.value();
            // The categories are copied by index, so they must stand in the same order as
            // handRankNames, and categoryCount must not exceed that array's size.
            for (int c = 0; c < odds::categoryCount; ++c) e.bestHoldRanks[c] = r.categoryChance[c].value();
        }
        if (r.strategy == odds::Strategy::HoldNothing) e.holdNothing = r.expectedReturn.value();
    }
    return e;
}

// Gains get a plus, while losses already carry their minus. Zero stays a bare "0", as it is
// neither.
std::string signedNumber(std::int64_t n) {
    return n > 0 ? fmt::format("+{}", n) : fmt::format("{}", n);
}

// Rounds to the nearest whole cell: 0.72 of 40 is 28.8, so 29 blocks. The clamp keeps a negative
// fraction from asking for fewer than none and one above 1 from overrunning the width. A block
// takes several bytes in UTF-8, so callers put the bar last on its line, where no padding depends
// on its length.
std::string bar(double fraction, int width) {
    const int cells = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * width));
    std::string out;
    for (int i = 0; i < cells; ++i) out += "\u2588";
    return out;
}

// Shared by the text heading and the JSON title, so both describe the period in the same words. An
// open end is put in words instead of a day.
std::string periodText(const host::ReportPeriod& p) {
    const std::string from = p.from.empty() ? "the first hand" : p.from;
    const std::string to = p.to.empty() ? "the last" : p.to;
    return fmt::format(
        "{} to {} (UTC days), {}", from, to,
        p.caller ? "caller " + host::operatorText(host::callerKey(*p.caller, p.origin)) : "every caller");
}

// Where the measured return stands against the two exact ones, in words.
std::string verdict(const host::HandReport& r, const Exact& e) {
    // The interval below is the normal approximation, which means little for a handful of hands,
    // so under 30 no judgement is given.
    if (r.settled < 30) return "too few settled hands to tell luck from skill";
    // A 95 % interval around the mean. With a mean of 0.90 and a standard error of 0.05 it runs
    // from 0.802 to 0.998.
    const double low = r.meanReturn - 1.96 * r.standardError, high = r.meanReturn + 1.96 * r.standardError;
    if (low > e.bestHold) return "above even the best hold: the callers have been lucky";
    if (high < e.holdNothing) return "below holding nothing: the callers have been unlucky";
    // An interval wide enough to hold both exact figures is reported as the best hold, because
    // this test comes first. Once this and the next test have failed, the interval lies wholly
    // between the two figures, which is what the last line says.
    if (low <= e.bestHold && e.bestHold <= high) return "in line with always holding the best cards";
    if (low <= e.holdNothing && e.holdNothing <= high) return "in line with holding nothing";
    return "between holding nothing and holding the best cards";
}

// Writes the whole report to stdout. printf and fmt::print are mixed, which keeps its order
// because both go through the same C stream.
void printText(const host::HandReport& r, const Exact& e) {
    std::printf("Karvel report: %s\n\n", periodText(r.period).c_str());
    std::printf("Hands %lld (%lld settled, %lld forfeited)\n\n", static_cast<long long>(r.hands),
                static_cast<long long>(r.settled), static_cast<long long>(r.forfeited));
    std::printf("%-10s %14s %14s %16s\n", "", "staked", "paid", "net to callers");
    std::printf("%-10s %14lld %14lld %16s\n", "Minutes", static_cast<long long>(r.time.staked),
                static_cast<long long>(r.time.paid), signedNumber(r.time.net()).c_str());
    std::printf("%-10s %14lld %14lld %16s\n\n", "Kb", static_cast<long long>(r.kb.staked),
                static_cast<long long>(r.kb.paid), signedNumber(r.kb.net()).c_str());

    std::printf("Return per unit staked (payout / stake over settled hands)\n");
    // One scale for the three bars, so that their lengths can be compared. The 1.0 keeps the
    // divisor above zero when every figure is zero. With a top of 1.2, a return of 0.9 fills 30 of
    // the 40 cells.
    const double top = std::max({e.bestHold, r.meanReturn + 1.96 * r.standardError, 1.0});
    std::printf("  %-13s %7.4f  %s\n", "measured", r.meanReturn, bar(r.meanReturn / top, 40).c_str());
    std::printf("  %-13s %7.4f .. %.4f (95 %% interval)\n", "", r.meanReturn - 1.96 * r.standardError,
                r.meanReturn + 1.96 * r.standardError);
    std::printf("  %-13s %7.4f  %s\n", "best hold", e.bestHold, bar(e.bestHold / top, 40).c_str());
    std::printf("  %-13s %7.4f  %s\n", "hold nothing", e.holdNothing, bar(e.holdNothing / top, 40).c_str());
    std::printf("  %s\n\n", verdict(r, e).c_str());

    std::printf("Final hands by rank   measured  best hold\n");
    // The index k means the same rank in byRank, handRankNames and bestHoldRanks. Shares are of
    // the settled hands: 60 out of 300 show as 20.0 % and 6 cells. With nothing settled each share
    // is 0 instead of a division by zero.
    for (std::size_t k = 0; k < r.byRank.size(); ++k) {
        const double measured =
            r.settled > 0 ? static_cast<double>(r.byRank[k]) / static_cast<double>(r.settled) : 0;
        std::printf("  %-16s %8.1f %% %8.1f %%  %s\n", handRankNames[k], 100 * measured,
                    100 * e.bestHoldRanks[k], bar(measured, 30).c_str());
    }

    std::printf("\nPer day      hands  net Min    net Kb  biggest win\n");
    for (const auto& d : r.days)
        std::printf("  %-10s %6lld %8s %9s  %d Min, %d Kb\n", d.key.c_str(), static_cast<long long>(d.hands),
                    signedNumber(d.time.net()).c_str(), signedNumber(d.kb.net()).c_str(), d.biggestWinMin,
                    d.biggestWinKb);
    // The tables with names use fmt, whose widths and cuts count characters. Those of printf count
    // bytes, which would misalign a name with accented letters or cut one in the middle of a
    // letter.
    std::printf("\nPer origin     hands  net Min    net Kb  best caller\n");
    for (const auto& o : r.origins)
        fmt::print("  {:<11.11} {:>6} {:>8} {:>9}  {:<14.14} {:>7} Min {:>7} Kb\n",
                   host::operatorText(host::originLabel(o.origin)), o.hands, signedNumber(o.time.net()),
                   signedNumber(o.kb.net()), host::operatorText(o.bestCaller), signedNumber(o.bestNetMin),
                   signedNumber(o.bestNetKb));
    // The last column is the mean of the caller's per-hand returns, returnSum over settled hands.
    // A caller whose hands were all forfeited gets 0.000.
    std::printf("\nPer caller              hands  net Min    net Kb  return\n");
    for (const auto& c : r.callers)
        fmt::print("  {:<22.22} {:>6} {:>8} {:>9}  {:6.3f}\n", host::operatorText(c.key), c.hands,
                   signedNumber(c.time.net()), signedNumber(c.kb.net()),
                   c.settled > 0 ? c.returnSum / static_cast<double>(c.settled) : 0.0);
    std::fflush(stdout);
}

// One shape for days and callers, differing only in the name of the key field. The return goes out
// as sums, so rows can be merged by adding them before dividing by settled: 9 over 10 hands and 33
// over 30 make 42 / 40 = 1.05, where averaging the two means would give 1.0.
nlohmann::json rowJson(const host::ReportRow& row, const char* keyName) {
    return {{keyName, host::operatorText(row.key)},
            {"hands", row.hands},
            {"settled", row.settled},
            {"min_staked", row.time.staked},
            {"min_paid", row.time.paid},
            {"net_min", row.time.net()},
            {"kb_staked", row.kb.staked},
            {"kb_paid", row.kb.paid},
            {"net_kb", row.kb.net()},
            {"biggest_win_min", row.biggestWinMin},
            {"biggest_win_kb", row.biggestWinKb},
            {"biggest_win", fmt::format("{} Min, {} Kb", row.biggestWinMin, row.biggestWinKb)},
            {"return_sum", row.returnSum},
            {"return_squares", row.returnSquares}};
}

// The same object is printed by --json and embedded in the HTML page, so renaming a field touches
// both. Names from the journal pass through operatorText here just as in the text report.
nlohmann::json reportJson(const host::HandReport& r, const Exact& e) {
    // The lists are made as arrays explicitly. A default-constructed json value is null, so a
    // report without hands would otherwise carry null where a reader expects an empty list.
    nlohmann::json ranks = nlohmann::json::array();
    for (std::size_t k = 0; k < r.byRank.size(); ++k)
        ranks.push_back(
            {{"rank", handRankNames[k]}, {"hands", r.byRank[k]}, {"best_hold_chance", e.bestHoldRanks[k]}});
    nlohmann::json days = nlohmann::json::array(), callers = nlohmann::json::array();
    for (const auto& d : r.days) days.push_back(rowJson(d, "day"));
    for (const auto& c : r.callers) callers.push_back(rowJson(c, "caller"));
    nlohmann::json origins = nlohmann::json::array();
    for (const auto& o : r.origins)
        origins.push_back({{"origin", host::operatorText(o.origin)},
                           {"label", host::operatorText(host::originLabel(o.origin))},
                           {"hands", o.hands},
                           {"net_min", o.time.net()},
                           {"net_kb", o.kb.net()},
                           {"best_caller", host::operatorText(o.bestCaller)},
                           {"best_net_min", o.bestNetMin},
                           {"best_net_kb", o.bestNetKb}});
    return {{"title", "Karvel report: " + periodText(r.period)},
            {"summary",
             fmt::format("{} hands ({} settled, {} forfeited); net to the callers {} minutes and {} Kb; "
                         "measured return {:.4f} per unit staked (95 % interval {:.4f} to {:.4f}): {}",
                         r.hands, r.settled, r.forfeited, signedNumber(r.time.net()),
                         signedNumber(r.kb.net()), r.meanReturn, r.meanReturn - 1.96 * r.standardError,
                         r.meanReturn + 1.96 * r.standardError, verdict(r, e))},
            {"from", r.period.from},
            {"to", r.period.to},
            {"hands", r.hands},
            {"settled", r.settled},
            {"forfeited", r.forfeited},
            {"minutes", {{"staked", r.time.staked}, {"paid", r.time.paid}, {"net", r.time.net()}}},
            {"kb", {{"staked", r.kb.staked}, {"paid", r.kb.paid}, {"net", r.kb.net()}}},
            {"measured_return",
             {{"mean", r.meanReturn},
              {"standard_error", r.standardError},
              {"low95", r.meanReturn - 1.96 * r.standardError},
              {"high95", r.meanReturn + 1.96 * r.standardError}}},
            {"exact", {{"best_hold", e.bestHold}, {"hold_nothing", e.holdNothing}}},
            {"verdict", verdict(r, e)},
            {"by_rank", ranks},
            {"days", days},
            {"callers", callers},
            {"origins", origins}};
}

// Text between "<script>" tags: a "</" inside it would end the script early.
std::string scriptSafe(std::string text) {
    // Inside a JSON string an escaped slash reads as a plain one, so "x</y" becomes "x<\/y" with
    // its value unchanged. JSON has no "<" outside its strings, so nothing else is touched. The
    // search resumes three characters on, just past the replacement.
    for (std::size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3))
        text.replace(at, 2, "<\\/");
    return text;
}

// Through a fresh temporary name beside it, never through a link planted at any name there.
void writeFile(const std::string& path, const std::string& bytes) {
    // Used for both the HTML file and the bulletin. The write error becomes a CommandFailure with
    // the same message, the form in which this command reports its other failures.
    try {
        host::writeFileSafely(path, bytes);
    } catch (const host::SafeWriteError& e) {
        throw CommandFailure(e.what());
    }
}

// Fills a copy of the built-in template in memory and writes it last, so a template without its
// marks throws before anything reaches the disk.
void writeHtml(const std::string& path, const host::HandReport& r, const Exact& e) {
    std::string page(reportPageTemplate());
    // Replaces the first occurrence of a mark. A missing one is a fault of the build and not of
    // the user's input, hence a logic_error, which runReport does not turn into a CommandFailure.
    const auto put = [&](std::string_view mark, const std::string& with) {
        const std::size_t at = page.find(mark);
        if (at == std::string::npos) throw std::logic_error("the report page lacks its marks");
        page.replace(at, mark.size(), with);
    };
    put("/*KARVEL_DATA*/", scriptSafe(reportJson(r, e).dump()));
    put("/*KARVEL_CHART_JS*/", std::string(chartLibrary()));
    writeFile(path, page);
}

// --- the bulletin ---

std::string dayBefore(const std::string& day, int days) {
    // Calendar arithmetic is left to timegm, which accepts a day of the month below 1 and carries
    // it into the month before: six days before the 3rd is day -3, three days before the last of
    // the previous month. Text that does not parse comes back unchanged.
    std::tm t{};
    if (strptime(day.c_str(), "%Y-%m-%d", &t) == nullptr) return day;
    t.tm_mday -= days;
    t.tm_hour = 12;
    const std::time_t when = timegm(&t);
    std::tm back{};
    gmtime_r(&when, &back);
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", &back);
    return out;
}

// The bulletin's days are UTC, like the report's, so the machine's time zone plays no part.
std::string utcToday() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", &t);
    return out;
}

// A figure in at most `width` cells: in thousands ("+123k") or millions when it is too long.
std::string fitted(std::int64_t n, std::size_t width, bool sign = true) {
    const auto number = [sign](std::int64_t v) { return sign ? signedNumber(v) : fmt::format("{}", v); };
    std::string text = number(n);
    for (const char* unit : {"k", "M", "G"}) {
        if (text.size() <= width) break;
        n /= 1000;
        text = number(n) + unit;
    }
    return text;
}

// The bulletin's two halves of 39 columns with one blank between: winners from column 2, losers
// from column 42. An entry: "1. " and the name (15 cells), the minutes, the Kb.
constexpr int leftColumn = 2, rightColumn = 42;
// With "1. " before it and the 21 cells of figuresText after it, a name of 15 fills the half
// exactly: 3 + 15 + 21 = 39. A change to one needs a change to another.
constexpr std::size_t nameCells = 15;

// The width pads a short name and the precision cuts a long one. Both are needed for the figures
// to line up.
std::string standingText(std::size_t place, const host::StandingEntry& e) {
    return fmt::format("{}. {:<{}.{}}", place, e.caller, nameCells, nameCells);
}
std::string figuresText(std::int64_t min, std::int64_t kb) {
    return fmt::format(" {:>6} Min {:>6} Kb", fitted(min, 6), fitted(kb, 6));
}

// One block of the bulletin: a heading in the game's bright white, then a row per caller with the
// figures in the colours of the game's message line.
void bulletinBlock(host::AnsiEncoder& screen, int row, const char* heading,
                   const host::Standings& standings) {
    screen.moveCursor(leftColumn, row);
    screen.setAttribute(0x0F);
    screen.text(heading);
    screen.moveCursor(leftColumn, row + 1);
    screen.setAttribute(0x0B);
    screen.text("Biggest winners");
    screen.moveCursor(rightColumn, row + 1);
    screen.setAttribute(0x0C);
    screen.text("Biggest losers");
    // Three places a side, matching the limit writeBulletin passes to standings. A side with
    // nobody on it says so in its first row and leaves the other two blank.
    for (std::size_t i = 0; i < 3; ++i) {
        // Draws place i of one list. The name is always in the same colour, and attr colours only
        // the figures, which tells winners from losers.
        const auto line = [&](int col, const std::vector<host::StandingEntry>& list, int attr) {
            screen.moveCursor(col, row + 2 + static_cast<int>(i));
            if (i >= list.size()) {
                screen.setAttribute(0x08);
                screen.text(i == 0 ? "nobody yet" : "");
                return;
            }
            screen.setAttribute(0x07);
            screen.text(standingText(i + 1, list[i]));
            screen.setAttribute(attr);
            screen.text(figuresText(list[i].netMin, list[i].netKb));
        };
        line(leftColumn, standings.winners, 0x0E);
        line(rightColumn, standings.losers, 0x06);
    }
}

// The week by origin: this system's own callers and each BBS's, the busiest three.
constexpr std::size_t originRows = 3;
// Takes rows from the front of the list in the order buildReport gives them, and the heading gives
// the full number when some are left out. The rows below it end at row + 4, which for the caller's
// row 17 is 21, just above the closing note.
void originBlock(host::AnsiEncoder& screen, int row, const std::vector<host::OriginRow>& origins) {
    screen.moveCursor(leftColumn, row);
    screen.setAttribute(0x0F);
    screen.text(origins.size() > originRows
                    ? fmt::format("Where this week's callers came from (the busiest {} of {})", originRows,
                                  origins.size())
                    : std::string("Where this week's callers came from"));
    screen.moveCursor(leftColumn, row + 1);
    screen.setAttribute(0x0B);
    // These columns add up to 39 cells before the best caller, and the rows below must keep the
    // same widths: 12 + 6, then 11 + 10.
    screen.text(
        fmt::format("{:<12}{:>6}{:>11}{:>10}  {}", "Origin", "Hands", "net Min", "net Kb", "Best caller"));
    if (origins.empty()) {
        screen.moveCursor(leftColumn, row + 2);
        screen.setAttribute(0x08);
        screen.text("nobody yet");
    }
    for (std::size_t i = 0; i < origins.size() && i < originRows; ++i) {
        const host::OriginRow& o = origins[i];
        screen.moveCursor(leftColumn, row + 2 + static_cast<int>(i));
        screen.setAttribute(0x07);
        screen.text(fmt::format("{:<12.12}{:>6}", host::originLabel(o.origin), fitted(o.hands, 6, false)));
        screen.setAttribute(0x0E);
        screen.text(fmt::format("{:>11}{:>10}", fitted(o.time.net(), 8), fitted(o.kb.net(), 8)));
        screen.setAttribute(0x07);
        // 40 of the 79 cells from column 2 are left: two blanks, the name and its figures.
        screen.text(fmt::format("  {:<{}.{}}", o.bestCaller, 17, 17));
        screen.setAttribute(0x06);
        screen.text(figuresText(o.bestNetMin, o.bestNetKb));
    }
}

// Draws the screen at fixed rows: blocks at 5, 11 and 17, each five rows high, with a blank row
// after the first two and the note at 22. A block that grew would draw over the next.
void writeBulletin(const std::string& path, const std::filesystem::path& store, const std::string& systemName,
                   host::Charset charset) {
    // Read once and reused, so that a run across midnight cannot give the day, the week and the
    // heading different dates.
    const std::string today = utcToday();
    // Today and the six days before it make a week of seven, as both ends count.
    const std::string weekStart = dayBefore(today, 6);
    const host::Standings day = host::standings(store, today, today, 3);
    const host::Standings week = host::standings(store, weekStart, today, 3);
    const host::HandReport byOrigin = host::buildReport(store, {weekStart, today, std::nullopt, ""});
    host::AnsiEncoder screen(charset);
    screen.text("\f");
    screen.moveCursor(1, 1);
    // Set before the band is drawn, because the attribute colours the blanks too. The title is
    // then written over the middle of the band.
    screen.setAttribute(0x1F);
    // Centred on the band, cut to fit it with a space either side.
    std::string title = fmt::format("Karvel {} {} {}", versionText, "─"_cp, systemName);
    // size() is taken as a number of cells here and in the centring below, so the title must hold
    // one byte per character. A title of 20 starts at column 31, and the longest, of 76, at column
    // 3.
    if (title.size() > 76) title.resize(76);
    const std::string band(78, ' ');
    screen.text(" " + band + " ");
    screen.moveCursor(1 + (80 - static_cast<int>(title.size())) / 2, 1);
    screen.text(title);
    screen.moveCursor(leftColumn, 3);
    screen.setAttribute(0x07);
    screen.text(fmt::format("Five-card draw poker: who won and who lost time and Kb (UTC, {})", today));
    bulletinBlock(screen, 5, "Today", day);
    bulletinBlock(screen, 11, "This week", week);
    originBlock(screen, 17, byOrigin.origins);
    screen.moveCursor(leftColumn, 22);
    screen.setAttribute(0x08);
    screen.text("Net results: what the game paid back less what was staked.");
    screen.setAttribute(0x07);
    screen.moveCursor(1, 23);
    // A reset goes to callers as ESC [ m; ANSI art viewers (ansilove) take only ESC [ 0 m for one,
    // and a bulletin is ANSI art as much as a screen: each reset is spelt out.
    std::string bytes = screen.take();
    // The search can resume at the same place, because the longer form does not contain the
    // shorter one and is not found again.
    for (std::size_t at = bytes.find("\x1b[m"); at != std::string::npos; at = bytes.find("\x1b[m", at))
        bytes.replace(at, 3, "\x1b[0m");
    writeFile(path, bytes);
}

// Checks the input, then takes one of two ways: the bulletin, with periods of its own, or one
// report for the period asked for, shown as JSON, HTML or text. Failures the user can act on leave
// as CommandFailure, with code 2 for a mistake on the command line.
void runReport(const ReportOptions& options) {
    const std::filesystem::path dir = options.data;
    const std::filesystem::path store = dir / host::storeFileName;
    if (!std::filesystem::exists(store))
        throw CommandFailure(fmt::format("{}: there is no account store here", store.string()));
    // strptime alone would take a month or day of one digit and ignore text after the date. The
    // end and length checks insist on the full ten characters, which the comparison of the two
    // days relies on.
    for (const std::string* day : {&options.from, &options.to}) {
        std::tm t{};
        const char* end = day->empty() ? nullptr : strptime(day->c_str(), "%Y-%m-%d", &t);
        if (!day->empty() && (end == nullptr || *end != '\0' || day->size() != 10))
            throw CommandFailure(fmt::format("\"{}\" is not a day: write it YYYY-MM-DD", *day), 2);
    }
    // Plain string comparison orders days correctly because both are zero-padded with the year
    // first. An open end has nothing to compare.
    if (!options.from.empty() && !options.to.empty() && options.from > options.to)
        throw CommandFailure(fmt::format("--from {} comes after --to {}", options.from, options.to), 2);
    try {
        // The bulletin ignores --from, --to and --caller, and returns before the exact figures are
        // worked out, since it shows none of them.
        if (!options.bulletin.empty()) {
            host::Config config;
            // The configuration only supplies the name in the title, so one that cannot be read
            // costs that name and not the bulletin.
            try {
                config = host::loadConfig(dir / host::configFileName);
            } catch (const std::exception&) {
                config.systemName = "Karvel";
            }
            writeBulletin(options.bulletin, store, config.systemName,
                          options.utf8 ? host::Charset::Utf8 : host::Charset::Cp437);
            return;
        }
        host::ReportPeriod period{options.from, options.to, std::nullopt, ""};
        if (!options.caller.empty()) {
            // One caller is one account: "[DOORS]Ada" as the reports show it, or Ada with --bbs
            // DOORS; a plain name is our own caller's.
            const std::string typed = host::nameFromOperator(options.caller);
            // Giving --bbs settles the origin, so the name is then taken whole, even if it begins
            // with a bracket. Without it, a name that does not split keeps an empty origin, the
            // mark of our own callers.
            const auto shown = options.bbs.empty() ? host::splitShownName(typed) : std::nullopt;
            period.caller = shown ? shown->name : typed;
            period.origin = shown ? shown->origin : options.bbs;
        }
        // Read before the exact figures are computed, so a store that cannot be read fails without
        // that work.
        const host::HandReport report = host::buildReport(store, period);
        const Exact exact = exactFigures();
        // CLI11 has already refused --json together with --html, so the order of these tests
        // decides nothing. Text is what remains when neither is given.
        if (options.json)
            std::printf("%s\n", reportJson(report, exact).dump(2).c_str());
        else if (!options.html.empty())
            writeHtml(options.html, report, exact);
        else
            printText(report, exact);
    } catch (const host::StoreError& e) {
        throw CommandFailure(e.what());
    }
}

// Parsing happens after this function has returned, and the options write into the struct by
// reference. The callback's copy of the shared pointer keeps it alive until then.
void setupReport(CLI::App& app) {
    auto options = std::make_shared<ReportOptions>();
    CLI::App* report = app.add_subcommand(
        "report", "What the game gave away and took: per day, per caller, luck against skill");
    report->add_option("--data", options->data, "The data folder")->capture_default_str();
    report->add_option("--from", options->from, "The first day (YYYY-MM-DD, UTC); default: the first hand");
    report->add_option("--to", options->to, "The last day (YYYY-MM-DD, UTC); default: the last hand");
    // The pointer is kept so that --bbs can require it: a tag without a name would select nobody.
    auto* caller = report->add_option(
        "--caller", options->caller,
        "Only this caller's hands: a name of our own, or \"[TAG]name\" for a BBS's caller");
    report->add_option("--bbs", options->bbs, "The BBS tag of the --caller (as [TAG] in the report)")
        ->needs(caller);
    auto* json = report->add_flag("--json", options->json, "Print JSON for other programs");
    auto* html =
        report->add_option("--html", options->html, "Write one self-contained HTML file with charts");
    auto* bulletin =
        report->add_option("--bulletin", options->bulletin,
                           "Write an 80-column ANSI screen of today's and this week's winners and losers");
    auto* cp437 = report->add_flag("--cp437", options->cp437, "The bulletin in CP437 (the default)");
    auto* utf8 = report->add_flag("--utf8", options->utf8, "The bulletin in UTF-8");
    // CLI11 applies an exclusion both ways, so these two lines cover all three pairs of output
    // forms.
    json->excludes(html)->excludes(bulletin);
    html->excludes(bulletin);
    // CP437 is used whenever --utf8 is absent, so --cp437 only spells out the default and rules
    // out the other.
    cp437->excludes(utf8);
    report->callback([options] { runReport(*options); });
}

// Nothing else here refers to setupReport: this object, built during static initialisation, is
// what makes the command known.
CommandRegistration registration{30, &setupReport};

}  // namespace

}  // namespace karvel::app
