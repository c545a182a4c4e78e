// `karvel odds`: what the game gives away, for the system operator who sets the maximum stakes.
// Without --hand: the exact figures of the shoe under four ways of holding; with --hand: every hold
// of one dealt hand, best first. --json gives the same for other programs.
#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "app/command_registry.h"
#include "odds/odds.h"

namespace karvel::app {

namespace {

using odds::categoryCount;
using odds::Fraction;

// Filled by CLI11 while it parses, except handGiven, which the command's callback sets just before
// runOdds reads it.
struct OddsOptions {
    std::string hand;
    bool handGiven = false;  // an empty --hand is an error, not the whole-shoe report
    bool json = false;
};

// Narrow column heads for the advice table, in HandRank order.
constexpr std::array<const char*, categoryCount> shortNames = {"Nothing", "Pair", "2 Pairs", "S.Str", "L.Str",
                                                               "Three",   "Full", "Four",    "Poker"};

// Puts in commas from the right, so the positions still to come on the left do not shift: 1234567
// becomes 1234,567 and then 1,234,567. Up to three digits stay as they are. `n` must not be
// negative, as a minus sign would be counted as a digit.
std::string grouped(std::int64_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
    return digits;
}

// Scales the numerator before the division, so `places` counts decimals of the percentage and
// nothing is rounded earlier: 1/8 is passed on as 100/8, which is 12.5. The scaled numerator must
// still fit its type.
std::string percent(const Fraction& f, int places) {
    return Fraction{f.num * 100, f.den}.decimal(places);
}

// Minutes (or kilobytes) that come back to the caller out of every 100 staked, and the plain reading,
// joined by `joint` (a line break in the long report).
std::string perHundred(const Fraction& ret, const char* joint) {
    // Break-even is tested on the exact fraction, not on a rounded figure, and its sentence has no
    // second part, so `joint` is not used.
    if (ret.num == ret.den)
        return "per 100 minutes staked the caller gets back exactly 100: no gain, no loss";
    const bool gains = ret.num > ret.den;
    const Fraction back{ret.num * 100, ret.den};
    // Subtracts the smaller side from the larger, so the difference is never negative and the
    // words alone tell gain from loss. A return of 97/100 gives back 9700/100 = 97 and a
    // difference of (10000 - 9700)/100 = 3, "the caller loses".
    const Fraction diff = gains ? Fraction{ret.num * 100 - ret.den * 100, ret.den}
                                : Fraction{ret.den * 100 - ret.num * 100, ret.den};
    return fmt::format("per 100 minutes staked the caller gets back {} on average:{}{} {} minutes {}",
                       back.decimal(2), joint, gains ? "the caller gains" : "the caller loses",
                       diff.decimal(2), gains ? "that the house gives away" : "to the house");
}

// The figure perHundred puts in words, as one signed number for JSON: a return of 0.97 gives about
// -3, a return above 1 a positive number.
double signedPerHundred(const Fraction& ret) {
    return (ret.value() - 1.0) * 100.0;
}

// Every slot keeps its place, held or not, so the text lines up with the hand as it was typed: A A
// 7 9 K with only the first two kept reads "A A - - -".
std::string holdText(const FiveRanks& ranks, const std::array<bool, odds::handSize>& keep) {
    std::string text;
    for (int s = 0; s < odds::handSize; ++s) {
        if (s > 0) text += ' ';
        text += keep[s] ? odds::rankLabel(ranks[s]) : "-";
    }
    return text;
}

// Prints three tables from one analysis: the deal, the return of each strategy, and the final
// hands by strategy. A category's index is also its multiplier, so `c` serves as array index and
// as printed figure, and counting down puts the best-paid hand on top.
void printShoeText(const odds::ShoeAnalysis& a) {
    fmt::print(
        "Karvel odds: a shoe of two decks (104 cards, 8 of each rank), five cards dealt, one draw;\n"
        "discarded cards do not go back into the shoe. A hand pays the stake times its multiplier.\n\n");
    fmt::print("The deal, before any draw, out of all {} deals:\n", grouped(odds::shoeDeals));
    fmt::print("  {:<16} {:>10} {:>12} {:>10}\n", "Category", "Multiplier", "Deals", "Chance");
    for (int c = categoryCount - 1; c >= 0; --c)
        fmt::print("  {:<16} {:>10} {:>12} {:>9}%\n", handRankNames[c], c, grouped(a.dealWays[c]),
                   percent(Fraction::of(a.dealWays[c], odds::shoeDeals), 4));

    fmt::print("\nExpected return per unit staked (1 means the caller breaks even):\n");
    for (int s = 0; s < odds::strategyCount; ++s) {
        // `strategies` and `results` are matched by index alone, so both must keep the same order.
        const auto& info = odds::strategies[s];
        const auto& r = a.results[s];
        fmt::print("  {}:\n    {}\n", info.name, info.description);
        fmt::print("    return {} = {}\n", r.expectedReturn.decimal(8), r.expectedReturn.text());
        fmt::print("    {}\n", perHundred(r.expectedReturn, "\n    "));
    }
    fmt::print("  The same proportions hold for kilobytes: read \"KB\" for \"minutes\".\n");

    fmt::print("\nThe final hand, by way of holding (chance in %):\n");
    fmt::print("  {:<16}", "Category");
    for (const auto& info : odds::strategies) fmt::print(" {:>12}", info.column);
    fmt::print("\n");
    for (int c = categoryCount - 1; c >= 0; --c) {
        fmt::print("  {:<16}", handRankNames[c]);
        // One column for each result, under the heads printed from `strategies` above; the width
        // of 12 must be the same in both.
        for (const auto& r : a.results) fmt::print(" {:>12}", percent(r.categoryChance[c], 4));
        fmt::print("\n");
    }
}

// Gives the exact value as a string, since JSON has no fractions, and beside it a decimal for
// programs that want a number. The doubled braces are fmt's way to print a single one.
std::string jsonFraction(const Fraction& f) {
    return fmt::format("{{\"fraction\": \"{}\", \"decimal\": {}}}", f.text(), f.value());
}

// Lists the categories from multiplier 0 upwards, the reverse of the text tables, so an entry's
// position equals its multiplier. The comma goes before every entry but the first.
std::string jsonCategories(const std::array<Fraction, categoryCount>& chances) {
    std::string out = "[";
    for (int c = 0; c < categoryCount; ++c)
        out += fmt::format("{}{{\"category\": \"{}\", \"multiplier\": {}, \"chance\": {}}}", c ? ", " : "",
                           handRankNames[c], c, jsonFraction(chances[c]));
    return out + "]";
}

// Writes the document piece by piece, so the brackets opened in one call are closed in a later one
// and the calls must keep their order. Names and descriptions go in unescaped and so must hold no
// quote or backslash.
void printShoeJson(const odds::ShoeAnalysis& a) {
    fmt::print("{{\n  \"shoe\": {{\"cards\": {}, \"perRank\": {}, \"dealt\": {}, \"draws\": 1}},\n",
               odds::shoeSize, odds::copiesPerRank, odds::handSize);
    fmt::print("  \"deal\": {{\"deals\": {}, \"categories\": [", odds::shoeDeals);
    // Here "chance" is a plain number, while under "strategies" it is an object with fraction and
    // decimal; readers of the JSON need both forms.
    for (int c = 0; c < categoryCount; ++c)
        fmt::print("{}{{\"category\": \"{}\", \"multiplier\": {}, \"deals\": {}, \"chance\": {}}}",
                   c ? ", " : "", handRankNames[c], c, a.dealWays[c],
                   Fraction::of(a.dealWays[c], odds::shoeDeals).value());
    fmt::print("]}},\n  \"strategies\": [\n");
    for (int s = 0; s < odds::strategyCount; ++s) {
        const auto& info = odds::strategies[s];
        const auto& r = a.results[s];
        fmt::print(
            "    {{\"strategy\": \"{}\", \"description\": \"{}\", \"return\": {}, "
            "\"minutesGainedPer100Staked\": {:.6f}, \"categories\": {}}}{}\n",
            info.key, info.description, jsonFraction(r.expectedReturn), signedPerHundred(r.expectedReturn),
            jsonCategories(r.categoryChance), s + 1 < odds::strategyCount ? "," : "");
    }
    fmt::print("  ]\n}}\n");
}

// Numbers the holds in the order they arrive and calls the first one best, so `advice.holds` must
// be sorted best first and not be empty.
void printAdviceText(const odds::HandAdvice& advice) {
    fmt::print("Hand: {}  ({})\n", holdText(advice.ranks, {true, true, true, true, true}),
               handRankNames[advice.category]);
    fmt::print(
        "Every distinct hold, best first: the expected return per unit staked and the chance\n"
        "of each final category in %. \"-\" marks a card to replace.\n\n");
    // The widths here repeat those of the row format below; change them together or the heads
    // drift off their columns.
    fmt::print(" {:>2}  {:<15} {:>4} {:>10}", "#", "Hold", "Draw", "Return");
    for (const char* name : shortNames) fmt::print(" {:>7}", name);
    fmt::print("  Exact return\n");
    int n = 0;
    for (const auto& h : advice.holds) {
        fmt::print(" {:>2}  {:<15} {:>4} {:>10}", ++n, holdText(advice.ranks, h.keep), h.draws,
                   h.expectedReturn().decimal(6));
        for (int c = 0; c < categoryCount; ++c) fmt::print(" {:>7}", percent(h.categoryChance(c), 2));
        fmt::print("  {}\n", h.expectedReturn().text());
    }
    fmt::print("\nBest: {}; {}.\n", holdText(advice.ranks, advice.holds.front().keep),
               perHundred(advice.holds.front().expectedReturn(), " "));
}

// Carries the same holds in the same order as the text form, with the hand given twice: as labels
// and as rank numbers.
void printAdviceJson(const odds::HandAdvice& advice) {
    std::string ranks, labels;
    for (int s = 0; s < odds::handSize; ++s) {
        ranks += fmt::format("{}{}", s ? ", " : "", advice.ranks[s]);
        labels += fmt::format("{}\"{}\"", s ? ", " : "", odds::rankLabel(advice.ranks[s]));
    }
    fmt::print("{{\n  \"hand\": [{}], \"ranks\": [{}], \"category\": \"{}\",\n  \"holds\": [\n", labels,
               ranks, handRankNames[advice.category]);
    for (std::size_t i = 0; i < advice.holds.size(); ++i) {
        const auto& h = advice.holds[i];
        std::string slots, held;
        // Fills both lists in one pass, so a slot and its label share a position. Slots count from
        // 1: keeping the first, second and last card of A A 7 9 K gives slots 1, 2, 5. With
        // nothing kept both lists are empty.
        for (int s = 0; s < odds::handSize; ++s)
            if (h.keep[s]) {
                slots += fmt::format("{}{}", slots.empty() ? "" : ", ", s + 1);
                held += fmt::format("{}\"{}\"", held.empty() ? "" : ", ", odds::rankLabel(advice.ranks[s]));
            }
        std::array<Fraction, categoryCount> chances;
        for (int c = 0; c < categoryCount; ++c) chances[c] = h.categoryChance(c);
        fmt::print(
            "    {{\"keep\": [{}], \"slots\": [{}], \"draws\": {}, \"drawWays\": {}, \"return\": {}, "
            "\"categories\": {}}}{}\n",
            held, slots, h.draws, h.drawWays, jsonFraction(h.expectedReturn()), jsonCategories(chances),
            i + 1 < advice.holds.size() ? "," : "");
    }
    fmt::print("  ]\n}}\n");
}

void runOdds(const OddsOptions& options) {
    if (options.handGiven) {
        FiveRanks ranks;
        try {
            ranks = odds::parseHand(options.hand);
        } catch (const std::invalid_argument& e) {
            // Exit code 2 matches the one main uses for a command line it cannot use; uncaught
            // here, the exception would end in main's general handler with code 1.
            throw CommandFailure(std::string("--hand: ") + e.what(), 2);
        }
        const auto advice = odds::adviseHand(ranks);
        options.json ? printAdviceJson(advice) : printAdviceText(advice);
        return;
    }
    // Reached only without --hand, so advice on a single hand does not wait for the whole-shoe
    // analysis.
    const auto analysis = odds::analyseShoe();
    options.json ? printShoeJson(analysis) : printShoeText(analysis);
}

void setupOdds(CLI::App& app) {
    // CLI11 writes into these options after this function has returned, so they live on the heap
    // and the callback's copy of the pointer keeps them alive.
    auto options = std::make_shared<OddsOptions>();
    auto* cmd = app.add_subcommand("odds",
                                   "Exact odds of the shoe, the return under each way of holding, "
                                   "and the best hold for a dealt hand");
    auto* hand =
        cmd->add_option("--hand", options->hand,
                        "Five ranks (A, 2..10, J, Q, K or 1..13), e.g. \"A A 7 9 K\": rank every hold of it");
    cmd->add_flag("--json", options->json, "Write the figures as JSON");
    cmd->callback([options, hand] {
        // The count is known only once the command line is parsed, hence its place inside the
        // callback. It also tells --hand "" from no --hand at all, which the string alone cannot.
        options->handGiven = hand->count() > 0;
        runOdds(*options);
    });
}

// Its constructor runs during static initialisation and adds the command to the list main reads.
// Main sorts by the number, lowest first, so 40 comes after play's 10.
const CommandRegistration registration{40, &setupOdds};

}  // namespace

}  // namespace karvel::app
