// karvel report through the binary, over a store filled by whole visits of the real game with seeded
// cards from this system's callers, a door BBS's and a linked BBS's: its figures, per caller and
// per origin, against what the game itself logged for every hand; the HTML file opened in headless
// Chromium; the bulletin through the screen model and through ansilove's PNG; and the refusals.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>

#include "data/account_store.h"
#include "data/config.h"
#include "data/host_log.h"
#include "lifecycle/entry.h"
#include "session/node_session.h"
#include "support/screen_model.h"
#include "support/shell.h"
#include "support/timed_connection.h"

namespace karvel::test {
namespace {

namespace fs = std::filesystem;

// One scripted visit that plays a single hand. The stake is in Kb when kb is true and in minutes
// otherwise, and origin must never be null, because its first character is read to tell an outside
// caller from a local one.
struct Visit {
    const char* caller;
    bool kb;
    int stake;
    unsigned seed;
    const char* origin = "";  // a door BBS's or a linked BBS's tag; "" for this system's own
};

// Five callers' visits, one hand each; the seeds give wins and losses of both kinds. Three
// callers are this system's own, one a door BBS's (ALPHA), one a linked BBS's (BETA).
const Visit visits[] = {{"Alice", false, 5, 1},         {"Alice", true, 50, 2},
                        {"Bram", false, 7, 3},          {"Bram", true, 120, 4},
                        {"Cleo", false, 3, 5},          {"Cleo", false, 9, 6},
                        {"Dana", true, 80, 7, "ALPHA"}, {"Eli", false, 6, 8, "BETA"},
                        {"Eli", true, 30, 9, "BETA"},   {"Dana", false, 10, 10, "ALPHA"}};

// The name the log and the report give a visit's caller.
std::string keyOf(const Visit& v) {
    // An empty tag gives the bare name, so Bram stays "Bram", while Dana from ALPHA becomes
    // "[ALPHA]Dana".
    return *v.origin ? std::string("[") + v.origin + "]" + v.caller : std::string(v.caller);
}

// What the game's own log lines say about the hands.
struct Logged {
    // Paid is the whole payout and a loss pays 0, so a net figure is paid minus staked. Minutes
    // and Kb are kept apart throughout.
    long long hands = 0, minStaked = 0, minPaid = 0, kbStaked = 0, kbPaid = 0;
    // Keyed by the hand name in a win line's parentheses; losing hands are gathered under
    // "Nothing".
    std::map<std::string, long long> byRank;
    std::map<std::string, long long> netMin, netKb;  // by caller as the log names them
    struct Origin {
        long long hands = 0, netMin = 0, netKb = 0;
        std::map<std::string, std::pair<long long, long long>> callers;  // name: net Min, net Kb
    };
    // Keyed by tag, with "" for this system. Here callers go by their bare names, unlike in netMin
    // and netKb, whose keys carry the tag in brackets.
    std::map<std::string, Origin> origins;
};

// An origin's best caller as the report must choose it: by net minutes, then net Kb, then name.
std::string bestOf(const Logged::Origin& o) {
    // An empty best means nobody has been chosen yet, so the first caller is taken even with a
    // negative net. Pairs compare minutes first and Kb second, and the strict > keeps the earlier
    // name on a tie because the map runs in name order: {5, 0} beats {4, 90}, and a later {5, 0}
    // changes nothing.
    std::string best;
    std::pair<long long, long long> top{};
    for (const auto& [name, net] : o.callers)
        if (best.empty() || net > top) best = name, top = net;
    return best;
}

// The visits are played once for the whole suite, and the tests then run the binary over the same
// folder. A test may add files there but must leave karvel.db and karvel.log as they were, since
// the others compare against both.
class Report : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps two runs at the same time out of each other's folder; the
        // remove_all clears what an earlier process with the same id may have left.
        dir = new fs::path(fs::temp_directory_path() / ("karvel-report-test-" + std::to_string(::getpid())));
        fs::remove_all(*dir);
        fs::create_directories(*dir);
        host::AccountStore store(*dir / "karvel.db");
        host::HostLog log(*dir / "karvel.log");
        const host::Config config;
        for (const Visit& v : visits) {
            // Callers come more than once, so the account is created on the first visit only. The
            // lookup takes the origin as well as the name.
            if (!store.find(v.caller, v.origin))
                store.create(v.caller, config.defaultLevel, 0, host::today(), v.origin);
            // Simulated time: the session's clock reads this variable and its sleep only adds to
            // it, so a visit takes no real waiting. The keys below are due 10 to 50 units after
            // this start, in the order the game asks for them.
            std::int64_t now = 1'000'000;
            TimedConnection line(now);
            line.at(now + 10, "\r");                            // no instructions
            line.at(now + 20, v.kb ? "\x1b[C\r" : "\r");        // Kb or Time
            line.at(now + 30, std::to_string(v.stake) + "\r");  // the stake
            // Escape [ D is the cursor-left key, as escape [ C above is cursor-right; both pick a
            // choice before the return confirms it.
            line.at(now + 40, "\x1b[D\r");                      // hold nothing: DEAL
            line.at(now + 50, "n");                             // no more
            // Seeded again for every visit, so a hand depends on its own seed and not on how many
            // random numbers the visits before it drew. Changing a seed changes the cards, and the
            // tests need at least one win among them.
            std::srand(v.seed);
            host::NodeSession session(host::NodeSessionSetup{
                .connection = line,
                .charset = host::Charset::Utf8,
                .ansi = true,
                .node = 1,
                .callerName = v.caller,
                .callerOrigin = v.origin,
                .wayIn = *v.origin ? "door" : "local",
                .store = store,
                .config = config,
                .log = log,
                .systemPath = dir->string() + "/",
                .clock = host::SessionClock{[&] { return now; }, [&](std::int32_t ms) { now += ms; }},
            });
            // A failed assertion returns from the set-up at once, leaving the later visits
            // unplayed; the screen dump shows where the script and the game parted.
            ASSERT_EQ(session.run(&extensionMain, {"30", "200", "1"}), host::VisitEnd::Returned)
                << line.screen.dump();
        }
    }
    // The folder is kept when the variable is set at all, even to an empty value, so that the
    // store, the log and the pages can be looked at afterwards.
    static void TearDownTestSuite() {
        if (std::getenv("KARVEL_KEEP_REPORT_TEST") == nullptr) fs::remove_all(*dir);
        delete dir;
    }

    // Builds the expected figures from the log and the visits table. The log gives the outcome and
    // the payout, the table gives the stake, and the two are joined by position alone, so the
    // order of visits must be the order of play.
    static Logged logged() {
        Logged out;
        std::ifstream in(*dir / "karvel.log");
        // The groups are caller, amount, unit and, for a win only, the name of the hand. The loss
        // pattern has no fourth group, so m[4] may be read only after a win.
        const std::regex win(R"(  (\S+)  Karvel 1\.1 : User wins (\d+) (Min|Kb) \((.+)\)$)");
        const std::regex loss(R"(  (\S+)  Karvel 1\.1 : User loses (\d+) (Min|Kb)$)");
        std::size_t next = 0;
        for (std::string text; std::getline(in, text);) {
            std::smatch m;
            // The win pattern is tried first, and the loss pattern only if it fails, so m keeps
            // the groups of whichever one matched. A line that fits neither is skipped without
            // using up a visit.
            const bool won = std::regex_search(text, m, win);
            if (!won && !std::regex_search(text, m, loss)) continue;
            const Visit& v = visits[next++];
            const bool kb = m[3] == "Kb";
            EXPECT_EQ(kb, v.kb) << text;
            EXPECT_EQ(m[1], keyOf(v)) << text;
            // A win line's amount is the payout with the stake in it: "wins 10 Min" on a stake of
            // 5 adds 10 to paid and 5 to the net. A loss adds 0 and takes the stake off the net.
            const long long paid = won ? std::stoll(m[2]) : 0;
            ++out.hands;
            (kb ? out.kbStaked : out.minStaked) += v.stake;
            (kb ? out.kbPaid : out.minPaid) += paid;
            (kb ? out.netKb : out.netMin)[m[1]] += paid - v.stake;
            Logged::Origin& origin = out.origins[v.origin];
            ++origin.hands;
            (kb ? origin.netKb : origin.netMin) += paid - v.stake;
            // A caller's first hand creates the pair as {0, 0}, so a unit the caller never played
            // stays at zero.
            auto& net = origin.callers[v.caller];
            (kb ? net.second : net.first) += paid - v.stake;
            ++out.byRank[won ? std::string(m[4]) : "Nothing"];
        }
        // A count that differs from the table would mean the pairing by position is off, and every
        // figure with it. This is an EXPECT because gtest's ASSERT macros cannot be used in a
        // function that returns a value.
        EXPECT_EQ(next, std::size(visits));
        return out;
    }

    // The extra arguments are pasted into a shell command as they are, so a caller must pass any
    // path through quoted() first.
    static ShellResult report(const std::string& more) {
        return shell(std::string(KARVEL_BINARY) + " report --data " + quoted(dir->string()) + " " + more);
    }

    // Set by SetUpTestSuite and deleted by TearDownTestSuite; valid only between the two.
    static fs::path* dir;
};

fs::path* Report::dir = nullptr;

TEST_F(Report, TheFiguresAreWhatTheGameLoggedForEveryHand) {
    // Not const, because the lookups with [] below add a 0 for a missing key. A rank no hand
    // reached, or Cleo's Kb, which she never staked, must then be 0 in the report too.
    Logged expected = logged();
    ASSERT_GT(expected.minPaid + expected.kbPaid, 0) << "the seeds should give at least one win";
    // The best hand pays eight times its stake, so the total could reach 8 × 320 = 2560 only if
    // every hand were that one. Together with the check above this asks for a mixed set of
    // results.
    ASSERT_LT(expected.minPaid + expected.kbPaid, 8 * (expected.minStaked + expected.kbStaked));
    const ShellResult r = report("--json");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto json = nlohmann::json::parse(r.output);
    EXPECT_EQ(json["hands"], expected.hands);
    // Every visit ran to its normal end, so no hand may be left unsettled or counted as forfeited.
    EXPECT_EQ(json["settled"], expected.hands);
    EXPECT_EQ(json["forfeited"], 0);
    EXPECT_EQ(json["minutes"]["staked"], expected.minStaked);
    EXPECT_EQ(json["minutes"]["paid"], expected.minPaid);
    EXPECT_EQ(json["kb"]["staked"], expected.kbStaked);
    EXPECT_EQ(json["kb"]["paid"], expected.kbPaid);
    for (const auto& rank : json["by_rank"])
        EXPECT_EQ(rank["hands"], expected.byRank[rank["rank"]]) << rank["rank"];
    ASSERT_EQ(json["callers"].size(), 5u);
    for (const auto& c : json["callers"]) {
        EXPECT_EQ(c["net_min"], expected.netMin[c["caller"]]) << c["caller"];
        EXPECT_EQ(c["net_kb"], expected.netKb[c["caller"]]) << c["caller"];
    }
    // Every hand is a multiple of its stake: the mean of payout / stake is the mean multiplier.
    double multipliers = 0;
    // Rank value times count sums payout / stake over the hands without weighing them by stake: a
    // hand of 3 minutes counts as much as one of 120 Kb. One Double Pair and one Pair among ten
    // hands would add 3, or 0.3 to the mean.
    for (const auto& rank : json["by_rank"]) {
        // The keys must match the report's rank names exactly; at() throws on a name that is not
        // listed, which fails the test instead of counting the rank as 0.
        static const std::map<std::string, int> value{
            {"Nothing", 0},      {"Pair", 1},           {"Double Pair", 2},
            {"Small Street", 3}, {"Large Street", 4},   {"Three of a Kind", 5},
            {"Full House", 6},   {"Four of a Kind", 7}, {"Poker", 8}};
        multipliers += value.at(rank["rank"]) * rank["hands"].get<double>();
    }
    EXPECT_NEAR(json["measured_return"]["mean"].get<double>(), multipliers / expected.hands, 1e-12);
    // The tolerance is half a unit of the fifth decimal, so the report's unrounded value must
    // round to the figure written here.
    EXPECT_NEAR(json["exact"]["best_hold"].get<double>(), 1.76993, 5e-6);
    EXPECT_NEAR(json["exact"]["hold_nothing"].get<double>(), 0.86454, 5e-6);
    // The strict comparisons below need an interval of some width, which the hands give only
    // because their returns are not all equal.
    const double low = json["measured_return"]["low95"], high = json["measured_return"]["high95"];
    EXPECT_LT(low, json["measured_return"]["mean"].get<double>());
    EXPECT_GT(high, json["measured_return"]["mean"].get<double>());
}

TEST_F(Report, EachOriginHasItsHandsNetAndBestCaller) {
    const Logged expected = logged();
    ASSERT_EQ(expected.origins.size(), 3u);
    const ShellResult r = report("--json");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto origins = nlohmann::json::parse(r.output)["origins"];
    ASSERT_EQ(origins.size(), 3u) << origins.dump(1);
    EXPECT_EQ(origins[0]["origin"], "") << "this system's six hands come first";
    EXPECT_EQ(origins[0]["label"], "this system");
    // Higher than any count of hands here, so the first origin always passes the order check.
    long long previous = 1'000'000;
    for (const auto& o : origins) {
        const std::string from = o["origin"];
        ASSERT_TRUE(expected.origins.count(from)) << from;
        const Logged::Origin& want = expected.origins.at(from);
        EXPECT_EQ(o["hands"], want.hands) << from;
        EXPECT_EQ(o["net_min"], want.netMin) << from;
        EXPECT_EQ(o["net_kb"], want.netKb) << from;
        const std::string best = bestOf(want);
        EXPECT_EQ(o["best_caller"], best) << from;
        EXPECT_EQ(o["best_net_min"], want.callers.at(best).first) << from;
        EXPECT_EQ(o["best_net_kb"], want.callers.at(best).second) << from;
        // Equal counts are allowed: this system has six hands, ALPHA and BETA two each.
        EXPECT_LE(o["hands"].get<long long>(), previous) << "most hands first";
        previous = o["hands"];
    }
    // The text report's table says the same.
    const ShellResult text = report("");
    ASSERT_EQ(text.status, 0) << text.output;
    for (const auto& [from, want] : expected.origins) {
        const std::string label = from.empty() ? "this system" : from;
        const std::string best = bestOf(want);
        // Only a positive number gets a sign added: 12 gives "+12", 0 stays "0", and -7 brings its
        // own minus.
        const auto sign = [](long long n) { return (n > 0 ? "+" : "") + std::to_string(n); };
        // A plus in a figure is escaped, since a regex would otherwise read "+12" as a repeat of
        // the blank before it. The leading newline ties the match to the start of a row. The best
        // caller's own two figures are checked for their form only, as the JSON has already given
        // their values.
        const std::regex line("\n  " + label + " +" + std::to_string(want.hands) + " +" +
                              std::regex_replace(sign(want.netMin), std::regex("\\+"), "\\+") + " +" +
                              std::regex_replace(sign(want.netKb), std::regex("\\+"), "\\+") + "  " + best +
                              " +[-+]?[0-9]+ Min +[-+]?[0-9]+ Kb\\n");
        EXPECT_TRUE(std::regex_search(text.output, line)) << label << "\n" << text.output;
    }
}

TEST_F(Report, OneCallerAndAPeriodNarrowIt) {
    Logged expected = logged();
    // The name is given in lower case though the account is "Bram", so the match must ignore case.
    // His two hands staked 7 minutes and 120 Kb.
    const ShellResult one = report("--json --caller bram");
    ASSERT_EQ(one.status, 0) << one.output;
    const auto json = nlohmann::json::parse(one.output);
    EXPECT_EQ(json["hands"], 2);
    EXPECT_EQ(json["minutes"]["staked"], 7);
    EXPECT_EQ(json["kb"]["staked"], 120);
    EXPECT_EQ(json["callers"][0]["net_min"], expected.netMin["Bram"]);
    // A period with no hands in it is a valid report with zero hands, not an error.
    const ShellResult none = report("--json --from 2001-01-01 --to 2001-12-31");
    ASSERT_EQ(none.status, 0) << none.output;
    EXPECT_EQ(nlohmann::json::parse(none.output)["hands"], 0);
}

TEST_F(Report, TheTextFitsEightyColumnsAndSetsTheMeasuredReturnBesideTheExactOnes) {
    const ShellResult r = report("");
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::size_t cells = 0;  // block glyphs are three bytes and one column
        // UTF-8 continuation bytes have 10 as their top two bits and are left out, so only the
        // first byte of each character counts: a block of three bytes adds 1.
        for (unsigned char c : line) cells += (c & 0xC0) != 0x80;
        EXPECT_LE(cells, 80u) << line;
    }
    EXPECT_NE(r.output.find("Hands 10 (10 settled, 0 forfeited)"), std::string::npos) << r.output;
    // The exact returns checked in the JSON, here cut to four decimals: 1.76993 shows as 1.7699
    // and 0.86454 as 0.8645.
    EXPECT_NE(r.output.find("best hold      1.7699"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("hold nothing   0.8645"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("too few settled hands to tell luck from skill"), std::string::npos);
}

TEST_F(Report, TheHtmlFileDrawsItsChartsInABrowserWithNoErrors) {
    const fs::path page = *dir / "report.html";
    const ShellResult made = report("--html " + quoted(page.string()));
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string html = fileText(page);
    EXPECT_EQ(html.find("http://"), std::string::npos);  // nothing to fetch when opened
    // The first secure link in the page must be the one to the Chart.js site. The positions are
    // compared, so any other such link ahead of it fails the test.
    EXPECT_EQ(html.find("https://"), html.find("https://www.chartjs.org"));
    // The profile folder lies in the test's own folder, so the user's browser profile is not
    // touched. Chromium will not start as root with its sandbox on, hence the switch for user 0.
    // The virtual time budget lets the page's timers run ahead before the result is taken, and the
    // logging switches send console messages to stderr.
    const std::string browser = std::string(
                                    "chromium --headless=new --disable-gpu --disable-quic --no-first-run "
                                    "--disable-background-networking --disable-component-update "
                                    "--disable-sync --user-data-dir=") +
                                quoted((*dir / "chromium").string()) +
                                (::geteuid() == 0 ? " --no-sandbox" : "") +
                                " --enable-logging=stderr --v=1 --virtual-time-budget=5000 ";
    // The DOM is printed after the page's scripts have run. Stderr goes to a file of its own, so
    // the log neither mixes with the DOM nor escapes the console check below.
    const ShellResult dom =
        shell("timeout 60 " + browser + "--dump-dom " + quoted("file://" + page.string()) + " 2>" +
              quoted((*dir / "console.txt").string()));
    ASSERT_EQ(dom.status, 0) << dom.output;
    EXPECT_NE(dom.output.find("data-charts-drawn=\"4\""), std::string::npos) << dom.output.substr(0, 2000);
    const std::string console = fileText(*dir / "console.txt");
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);)
        if (line.find("CONSOLE") != std::string::npos) ADD_FAILURE() << "console: " << line;
    const fs::path shot = *dir / "report.png";
    // A second run of the browser, since the first one only printed the DOM. Here stderr joins the
    // output, to be shown if the run fails.
    const ShellResult picture =
        shell("timeout 60 " + browser + "--window-size=1000,1700 --screenshot=" + quoted(shot.string()) +
              " " + quoted("file://" + page.string()) + " 2>&1");
    EXPECT_EQ(picture.status, 0) << picture.output;
    EXPECT_GT(fs::file_size(shot), 20'000u);  // three charts and a table, not a blank page
    if (const char* keep = std::getenv("KARVEL_REPORT_SCREENSHOT"))
        fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
}

// The cells of ansilove's PNG: 8 × 16 pixels each, RGB, read with libpng.
struct Rendering {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Pixels lie row by row, three bytes each, and come back as 0xRRGGBB. In a picture 640 wide, x
    // = 2, y = 1 starts at byte 3 × 642 = 1926. The coordinates are not checked, so the caller
    // must keep them inside the picture.
    std::uint32_t pixel(int x, int y) const {
        const std::size_t at = 3 * (static_cast<std::size_t>(y) * width + x);
        return rgb[at] << 16 | rgb[at + 1] << 8 | rgb[at + 2];
    }
};

// A file that cannot be read adds a failure and gives an empty Rendering, whose width of 0 then
// stops expectSamePicture at its first assertion, before any pixel is read.
Rendering readPng(const fs::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Rendering out;
    if (png_image_begin_read_from_file(&image, file.c_str()) == 0) {
        ADD_FAILURE() << file << ": " << image.message;
        return out;
    }
    // Must be set between the two libpng calls: it makes libpng convert whatever the file holds to
    // three bytes a pixel, and PNG_IMAGE_SIZE works out the buffer from it.
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << file << ": " << image.message;
        out = {};
    }
    return out;
}

// Every cell of ansilove's picture against the screen model's: a blank cell is one colour, its
// background's; any other cell is drawn in its foreground's colour, over its background's where it
// leaves pixels unset. The 16 PC colours are learned from the picture as they come, and each must
// always be drawn in the same colour, different from every other one's.
void expectSamePicture(const ScreenModel& screen, const Rendering& png) {
    constexpr int cellWidth = 8, cellHeight = 16;
    ASSERT_EQ(png.width, 80 * cellWidth) << "ansilove's picture is not 80 columns wide";
    ASSERT_EQ(png.height % cellHeight, 0);
    const int rows = png.height / cellHeight;
    ASSERT_LE(rows, 24) << "ansilove drew more rows than a screen has: a line ran on";
    std::map<int, std::uint32_t> colour;
    // Gives true when the colour is new or the same as before. A new one that looks like another
    // PC colour adds a failure of its own. Foreground and background share the map, so colour 1
    // must be the same blue in both roles.
    const auto colourOf = [&](int pc, std::uint32_t seen, int col, int row) {
        const auto [it, made] = colour.emplace(pc, seen);
        if (made) {
            for (const auto& [other, rgb] : colour)
                if (other != pc && rgb == seen)
                    ADD_FAILURE() << "PC colours " << other << " and " << pc << " look alike at " << col
                                  << "," << row;
            return true;
        }
        return it->second == seen;
    };
    // Screen cells count from 1 and pixels from 0: column 80 of row 24 covers x 632 to 639 and y
    // 368 to 383.
    for (int row = 1; row <= 24; ++row)
        for (int col = 1; col <= 80; ++col) {
            const int attribute = screen.attribute(col, row);
            // The low four bits are the foreground and the next three the background, so 0x1F is
            // colour 15 on colour 1. The top bit is masked off.
            const int background = (attribute >> 4) & 7, foreground = attribute & 15;
            const bool blank = screen.glyph(col, row) == U' ';
            // The picture may end before the screen does; rows beyond it must then be blank on
            // black, or something was lost.
            if (row > rows) {
                EXPECT_TRUE(blank && background == 0)
                    << "ansilove left out row " << row << ": " << screen.rowText(row);
                continue;
            }
            std::map<std::uint32_t, int> seen;
            for (int y = 0; y < cellHeight; ++y)
                for (int x = 0; x < cellWidth; ++x)
                    ++seen[png.pixel((col - 1) * cellWidth + x, (row - 1) * cellHeight + y)];
            if (blank) {
                EXPECT_EQ(seen.size(), 1u) << "a blank cell drawn with a glyph at " << col << "," << row;
                EXPECT_TRUE(colourOf(background, seen.begin()->first, col, row))
                    << "background at " << col << "," << row;
                continue;
            }
            ASSERT_LE(seen.size(), 2u) << "cell " << col << "," << row;
            const std::uint32_t back = colour.count(background) ? colour.at(background) : 0xFFFFFFFF;
            bool matched = false;
            for (const auto& [rgb, count] : seen)
                if (rgb != back) matched = colourOf(foreground, rgb, col, row);
            // A single colour is right in two cases: a glyph that fills its cell shows only the
            // foreground, which the loop has matched, and a glyph that cannot be told from its
            // background shows only that.
            EXPECT_TRUE(matched || (seen.size() == 1 && seen.begin()->first == back))
                << "no glyph of colour " << foreground << " at " << col << "," << row << " ("
                << screen.text(col, row, 1) << ")";
        }
}

TEST_F(Report, TheBulletinIsAnEightyColumnCp437ScreenOfWinnersAndLosersByOrigin) {
    // The hands were played just now, so they are today's and this week's.
    Logged expected = logged();
    std::string best;
    long long bestMin = 0, bestKb = 0;
    // Going through netMin reaches all five callers, because each played at least one hand for
    // minutes. A caller without Kb hands, such as Cleo, counts as 0 Kb.
    for (const auto& [who, min] : expected.netMin) {
        const long long kb = expected.netKb.count(who) ? expected.netKb.at(who) : 0;
        if (best.empty() || min > bestMin || (min == bestMin && kb > bestKb))
            best = who, bestMin = min, bestKb = kb;
    }
    const fs::path file = *dir / "bulletin.ans";
    const ShellResult made = report("--bulletin " + quoted(file.string()));
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string bytes = fileText(file);
    EXPECT_NE(bytes.find('\xC4'), std::string::npos);          // the title's rule, as CP437
    EXPECT_EQ(bytes.find("\xE2\x94\x80"), std::string::npos);  // and not as UTF-8
    // These codes switch bold, the foreground and the background back one at a time; the file must
    // do its colours without them.
    for (const char* unknown : {"\x1b[22m", "\x1b[39m", "\x1b[49m"})
        EXPECT_EQ(bytes.find(unknown), std::string::npos);
    ScreenModel screen;
    screen.feedCp437(bytes);
    const std::string dump = screen.dump();
    const std::string title = screen.rowText(1);
    // std::regex works on bytes here, so the brackets shut out each byte of the rule's UTF-8 form,
    // not the character as a whole. That is enough to forbid a second rule.
    EXPECT_TRUE(std::regex_search(title, std::regex("^ +Karvel 1\\.1 \u2500 [^\u2500]*[^ \u2500] +$")))
        << "the title is the version, one rule and the system's name: " << title;
    for (int col = 1; col <= 80; ++col)
        EXPECT_EQ(screen.attribute(col, 1) >> 4, 1) << "title band, column " << col;
    EXPECT_EQ(screen.text(2, 5, 5), "Today");
    EXPECT_EQ(screen.attribute(2, 5), 0x0F);
    EXPECT_EQ(screen.text(2, 11, 9), "This week");
    // Every row starts in column 2 and ends by column 80: nothing wrapped into column 1.
    for (int row = 2; row <= 24; ++row)
        EXPECT_EQ(screen.glyph(1, row), U' ') << "row " << row << "\n" << dump;
    EXPECT_EQ(screen.rowText(23), std::string(80, ' '));
    EXPECT_EQ(screen.rowText(24), std::string(80, ' '));
    // Each standing is whole in its half: winners in columns 2..40, losers in 42..80, a blank between.
    int entries = 0;
    // Three places for today under the heading in row 5, and three for the week under the one in
    // row 11.
    for (int row : {7, 8, 9, 13, 14, 15}) {
        EXPECT_EQ(screen.glyph(41, row), U' ') << "row " << row << "\n" << dump;
        for (int col : {2, 42}) {
            const std::string half = screen.text(col, row, 39);
            // A half that does not start with a place number is unused and is passed over.
            if (!std::regex_search(half, std::regex("^[1-3]\\. "))) continue;
            ++entries;
            // The figures must end exactly at the half's last column, so one that was cut off or
            // pushed over the edge fails. A "k" may follow the digits of a large one.
            EXPECT_TRUE(std::regex_search(half, std::regex(" [-+]?[0-9]+k? Min +[-+]?[0-9]+k? Kb$")))
                << "row " << row << ", column " << col << ": \"" << half << "\"";
        }
    }
    EXPECT_GE(entries, 4) << dump;  // ten hands of five callers: winners and losers both
    // Leading is not enough to be listed as a winner: the net must be above zero, in Kb if the
    // minutes come out even. If everyone lost, the place reads "nobody yet".
    if (bestMin > 0 || (bestMin == 0 && bestKb > 0)) {
        // The 3 is the length of "1. ". The name is as the log has it, so a caller from elsewhere
        // carries the tag in brackets.
        EXPECT_EQ(screen.text(2, 7, 3 + best.size()), "1. " + best) << dump;
        EXPECT_EQ(screen.attribute(2, 7), 0x07);
        const std::string figure = screen.text(20, 7, 21);
        EXPECT_NE(figure.find((bestMin > 0 ? "+" : "") + std::to_string(bestMin) + " Min"), std::string::npos)
            << figure;
        EXPECT_EQ(screen.attribute(21, 7), 0x0E);
    } else {
        EXPECT_EQ(screen.text(2, 7, 10), "nobody yet");
    }
    // The week by origin, busiest first: this system's callers, then each BBS's tag.
    EXPECT_EQ(screen.text(2, 17, 35), "Where this week's callers came from");
    int row = 19;
    // Rows 19 to 21. ALPHA and BETA tie at two hands each and are expected in the order of their
    // tags.
    for (const char* from : {"", "ALPHA", "BETA"}) {
        const Logged::Origin& want = expected.origins.at(from);
        const std::string line = screen.text(2, row++, 79);
        const auto sign = [](long long n) { return (n > 0 ? "+" : "") + std::to_string(n); };
        // Splitting at blanks makes the check independent of column widths. It relies on the
        // callers' names being single words, or the best caller would not be at w[4 + skip].
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        const std::size_t skip = *from ? 0 : 1;  // "this system" is two words
        ASSERT_GE(w.size(), 6u + skip) << line;
        EXPECT_EQ(w[0], *from ? from : "this") << line;
        EXPECT_EQ(w[1 + skip], std::to_string(want.hands)) << line;
        EXPECT_EQ(w[2 + skip], sign(want.netMin)) << line;
        EXPECT_EQ(w[3 + skip], sign(want.netKb)) << line;
        EXPECT_EQ(w[4 + skip], bestOf(want)) << line;
        EXPECT_TRUE(std::regex_search(line, std::regex("Min +[-+]?[0-9]+ Kb$"))) << line;
    }

    // ansilove's own rendering of the file draws the same cells.
    const fs::path png = *dir / "bulletin.png";
    // The switches ask for 80 columns and glyphs eight pixels wide, which gives the 640 pixels
    // expectSamePicture insists on.
    const ShellResult drawn = shell("timeout 60 ansilove -q -c 80 -b 8 -o " + quoted(png.string()) + " " +
                                    quoted(file.string()) + " 2>&1");
    ASSERT_EQ(drawn.status, 0) << drawn.output;
    expectSamePicture(screen, readPng(png));
}

// The files go where the BBS shows them, a folder its own user can often write: a link planted
// there at FILE.tmp or at FILE itself, pointing at the account store, must not be written through;
// a folder every user may write without the sticky bit is refused, naming the folder.
TEST_F(Report, LinksPlantedInTheOutputFolderLeaveTheStoreWhole) {
    const fs::path shown = *dir / "shown";
    fs::create_directories(shown);
    // The store's bytes before any report is written, to compare with afterwards.
    const std::string store = fileText(*dir / "karvel.db");
    ASSERT_FALSE(store.empty());
    fs::create_symlink(*dir / "karvel.db", shown / "report.html.tmp");
    fs::create_symlink(*dir / "karvel.db", shown / "bulletin.ans");
    // The temporary name is already taken by the link, and the report must still succeed. The link
    // has to stay in place unused, while the one at bulletin.ans has to give way to a real file.
    const ShellResult html = report("--html " + quoted((shown / "report.html").string()));
    EXPECT_EQ(html.status, 0) << html.output;
    const ShellResult bulletin = report("--bulletin " + quoted((shown / "bulletin.ans").string()));
    EXPECT_EQ(bulletin.status, 0) << bulletin.output;
    // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
    EXPECT_TRUE(fileText(*dir / "karvel.db") == store) << "the store was written over";
    EXPECT_TRUE(fs::is_symlink(shown / "report.html.tmp"));
    EXPECT_FALSE(fs::is_symlink(shown / "bulletin.ans"));
    EXPECT_NE(fileText(shown / "report.html").find("<html"), std::string::npos);
    EXPECT_EQ(report("--json").status, 0);  // the store still opens

    // Mode 0777 without the sticky bit. The mode is put back right after the run and before the
    // checks, so a failed one does not leave the folder open.
    fs::permissions(shown, fs::perms::all);
    const ShellResult refused = report("--bulletin " + quoted((shown / "news.ans").string()));
    fs::permissions(shown, fs::perms::owner_all);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find(shown.string() + ": the folder is writable by every user"),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(fs::exists(shown / "news.ans"));
    // Removes the links themselves and not the store they point to, so the other tests still find
    // it.
    fs::remove_all(shown);
}

TEST_F(Report, BadDaysAndMissingStoresAreRefused) {
    // The form is right but there is no month 13, so the value must be checked as well as the
    // pattern. Bad arguments end with status 2, as does a period that ends before it starts; a
    // missing store ends with 1.
    EXPECT_EQ(report("--from 2026-13-40").status, 2);
    EXPECT_EQ(report("--from 22.12.2026").output,
              "karvel: \"22.12.2026\" is not a day: write it YYYY-MM-DD\n");
    EXPECT_EQ(report("--from 2026-12-22 --to 2026-12-01").status, 2);
    const ShellResult none =
        shell(std::string(KARVEL_BINARY) + " report --data " + quoted((*dir / "x").string()));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.output,
              "karvel: " + (*dir / "x" / "karvel.db").string() + ": there is no account store here\n");
}

}  // namespace
}  // namespace karvel::test
