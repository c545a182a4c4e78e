// A golden recording of 1680 wager situations played through the game's own wager, Last Bet and
// settlement code under the scripted host: the kind of stake × the caller's standing × the command
// line's largest stakes × the amount typed × what follows the stake. Each situation is one line of
// tests/fixtures/wager_probe.txt: what was taken or refused, the messages in the order the caller
// read them, the counters after, the log lines and a hash of every byte sent. KARVEL_WRITE_GOLDEN=1
// rewrites the fixture from the run.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cards/evaluation.h"
#include "game/main_menu.h"
#include "game/screens.h"
#include "game/settlement.h"
#include "game/status_panel.h"
#include "game/wagers.h"
#include "host/vocabulary.h"
#include "lifecycle/visit.h"
#include "support/golden_file.h"
#include "support/message_line.h"
#include "support/scripted_host.h"

namespace karvel::test {
namespace {

// Keeps the message line as it stands at each pause: a refusal or rule is shown, then paused on.
class MessageHost : public ScriptedHost {
  public:
    void delayMs(std::int32_t ms) override {
        ScriptedHost::delayMs(ms);
        const MessageLine line = messageLine(screen);
        shown.push_back(std::to_string(line.column) + ":" + line.text + " (" + std::to_string(ms) + " ms)");
    }
    std::vector<std::string> shown;
};

// The caller's counters on level 10 (60 minutes, 1000 Kb a day), and what they leave.
struct StandingCase {
    const char* name;
    std::int32_t timeCounter;
    std::int32_t kbCounter;
};
constexpr std::array<StandingCase, 4> standings{{
    {"ample", 0, 0},              // 60 Min and 1000 Kb left
    {"little", 52, 992},          // 8 of each left: within the reserve of minutes
    {"broke", 55, 1000},          // 5 Min and 0 Kb left: nothing may be staked
    {"broken-bank", -60, -1000},  // twice the day's limit held: the bank is broken
}};

struct MaximumCase {
    std::int32_t minutes;
    std::int32_t kb;
};
constexpr std::array<MaximumCase, 3> maxima{{{0, 0}, {10, 100}, {100, 5000}}};

// As typed at the prompt, Enter after each: a stake that passes everywhere, nothing, a sign,
// a letter first, one over 8 left, one over the small maximum, more digits than the field holds.
constexpr std::array<const char*, 7> amounts{"5", "0", "-3", "x7", "9", "50", "99999"};

// What follows the stake: settled with each of the nine ranks and then Last Bet replayed (after
// the standing is taken again and checked, as the menu does) and settled with the same rank; or
// the stake left unsettled and Last Bet replayed at once.
constexpr int unsettledReplay = 9;
constexpr int followUps = 10;

std::string stakeText(const std::optional<Stake>& stake) {
    if (!stake) return "none";
    return std::to_string(stake->amount) + (stake->kind == WagerKind::Kb ? " Kb" : " Min");
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : " / ") + item;
    return out;
}

// The message line as the caller last saw it, trimmed.
std::string messageRow(const ScriptedHost& host) {
    std::string text = host.screen.rowText(21);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

// One situation, played and described in one line.
std::string probe(WagerKind kind, const StandingCase& s, const MaximumCase& most, const char* typed,
                  int followUp) {
    MessageHost host;
    host.account.timeCounter = s.timeCounter;
    host.account.kbCounter = s.kbCounter;
    resetWagers();
    resetMainMenu();
    maximumWageMin = most.minutes;
    maximumWageKb = most.kb;
    host.run([] {
        callerLimits = findCallerLimits();
        drawTableScreen();
        takeCallerStanding();
    });

    std::string taken = "not asked";
    std::optional<Stake> stake;
    bool standingPassed = false;
    // The prompt asks again after a refusal until the script runs out of keys: unfinished then.
    bool finished = false;
    host.run([&] {
        standingPassed = checkDailyStanding(kind);
        if (!standingPassed) return;
        host.type(std::string(typed) + "\r");
        stake = kind == WagerKind::Kb ? askKbWager() : askTimeWager();
        finished = true;
    });
    if (!standingPassed)
        taken = "standing refused";
    else if (!finished)
        taken = "refused, asked again";
    else
        taken = stakeText(stake);

    std::string replayed = "standing refused";
    host.run([&] {
        if (followUp != unsettledReplay) {
            if (stake) settleHand(static_cast<HandRank>(followUp), stake->kind, stake->amount);
            takeCallerStanding();
        }
        if (!checkDailyStanding(LastBet.kind)) return;
        const std::optional<Stake> replay = replayLastBet();
        replayed = replay ? stakeText(replay) : "refused";
        if (replay && followUp != unsettledReplay)
            settleHand(static_cast<HandRank>(followUp), replay->kind, replay->amount);
    });

    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(host.raw)));
    std::ostringstream line;
    line << (kind == WagerKind::Kb ? "Kb" : "Time") << " " << s.name << " max " << most.minutes << "/"
         << most.kb << " typed '" << typed << "' then "
         << (followUp == unsettledReplay ? "replay-unsettled"
                                         : std::string("settle-") + handRankNames[followUp])
         << " | stake " << taken << " | replay " << replayed << " | time " << host.account.timeCounter
         << " kb " << host.account.kbCounter << " | shown " << joined(host.shown) << " | log "
         << joined(host.log) << " | row 21 '" << messageRow(host) << "' | sent " << host.raw.size()
         << " bytes fnv " << hash << "\n";
    return line.str();
}

TEST(WagerProbe, EverySituationMatchesTheRecording) {
    std::string text;
    long situations = 0;
    for (const WagerKind kind : {WagerKind::Time, WagerKind::Kb})
        for (const StandingCase& s : standings)
            for (const MaximumCase& most : maxima)
                for (const char* typed : amounts)
                    for (int followUp = 0; followUp < followUps; ++followUp) {
                        text += probe(kind, s, most, typed, followUp);
                        ++situations;
                    }
    EXPECT_EQ(situations, 1680);
    EXPECT_TRUE(matchesGolden("wager_probe.txt", text));
}

}  // namespace
}  // namespace karvel::test
