// The extension's entry: one call per visit. It reads the command line, runs the start-up tests,
// plays hands until the caller leaves, and always ends through returnToHost; nothing of a visit
// survives into the next except what the host stores and the node activity file.
#include "lifecycle/entry.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "cards/evaluation.h"
#include "cards/shoe.h"
#include "game/deal.h"
#include "game/main_menu.h"
#include "game/screens.h"
#include "game/settlement.h"
#include "game/status_panel.h"
#include "game/tutor.h"
#include "game/wagers.h"
#include "host/cp437.h"
#include "host/host_services.h"
#include "lifecycle/idle.h"
#include "lifecycle/node_activity.h"
#include "lifecycle/visit.h"
#include "term/key_reader.h"

namespace karvel {

namespace {

constexpr const char* installationWarning = "\n\nWarning! The Sysop installed this PEX incorrect.\n";
constexpr const char* ansiWarning = "\n\nWarning! This PEX needs ANSi for complete funcionality.\n";
constexpr const char* creditLine = "Five-card draw poker by Orvanth";
constexpr const char* playAgainPrompt =
    "\x1b[22C\x1b[1mW\x1b[0mould \x1b[1my\x1b[0mou \x1b[1ml\x1b[0mike \x1b[1mt\x1b[0mo \x1b[1mp\x1b[0mlay "
    "\x1b[1ma\x1b[0mgain [\x1b[1mY\x1b[0m,n]? ";

// Leading blanks, an optional sign, the digits up to the first other character; no digits give
// 0. A number too large for the field is held at the field's limit instead of wrapping, so a huge
// maximum stays a huge maximum rather than turning negative.
template <typename Field>
Field decimalValue(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > std::numeric_limits<Field>::max()) return std::numeric_limits<Field>::max();
    if (value < std::numeric_limits<Field>::min()) return std::numeric_limits<Field>::min();
    return static_cast<Field>(value);
}

[[noreturn]] void showUsageAndLeave() {
    showBanner(installationWarning);
    print("Syntax : KARVEL <MAXIMUM WAGE IN MIN> <MAXIMUM WAGE IN KB> <OPERATING SYSTEM>\n");
    print("Example : KARVEL 30 200 1\n\n");
    print("Recommended Maximum Values : 1000 Min and 10000 Kb\n");
    print("See KARVEL.DOC for the Operating System settings.\n\n");
    pressEnterToContinue();
    print("\f");
    returnToHost();
}

[[noreturn]] void wipeAndLeave() {
    wipeScreen();
    moveCursor(1, 1);
    leaveGame();
}

// The stake chosen at the main menu, or nothing when the caller went to the Quick Tutor, which
// ends the pass. Refusals and backed-out prompts stay in the menu of the same pass.
std::optional<Stake> chooseStake() {
    for (;;) {
        std::optional<Stake> stake;
        switch (runMainMenu()) {
            case Time:
                if (checkDailyStanding(WagerKind::Time)) stake = askTimeWager();
                break;
            case Kb:
                if (checkDailyStanding(WagerKind::Kb)) stake = askKbWager();
                break;
            case LastBetItem:
                if (checkDailyStanding(LastBet.kind)) stake = replayLastBet();
                break;
            case QuickTutor:
                runQuickTutor();
                return std::nullopt;
            case Quit:
                wipeAndLeave();
        }
        if (stake) return stake;
    }
}

// Y or Enter plays on; N leaves.
void askPlayAgain() {
    moveCursor(1, 18);
    clearToEndOfLine();
    print("%s", playAgainPrompt);
    if (waitForKeys("YN\r") == 'N') wipeAndLeave();
}

[[noreturn]] void playLoop() {
    for (;;) {
        hand.held = {};
        drawTableScreen();
        drawStatusPanel();
        refillShoe();
        takeCallerStanding();
        const std::optional<Stake> stake = chooseStake();
        if (!stake) continue;
        dealHoldAndDraw();
        const HandRank handRank = checkCards(hand.rank);
        settleHand(handRank, stake->kind, stake->amount);
        askPlayAgain();
    }
}

}  // namespace

void extensionMain(int argumentCount, const std::vector<std::string>& arguments) {
    // Tests and a long-running host call the entry many times in one process.
    resetKeyReader();
    resetMainMenu();
    resetWagers();
    resetDeal();
    hand.held = {};
    maximumWageMin = 10;
    maximumWageKb = 1000;
    operatingSystem = 1;

    // Before the arguments are looked at, so that every path has the hook.
    installKeyHook(keyHookHandler);

    if (argumentCount >= 5) showUsageAndLeave();
    if (argumentCount == 4 && arguments.size() >= 4) {
        maximumWageMin = decimalValue<std::int32_t>(arguments[1]);
        maximumWageKb = decimalValue<std::int32_t>(arguments[2]);
        operatingSystem = decimalValue<std::int16_t>(arguments[3]);
    }

    print("\f");
    if ((userAccount().flags & ansiFlag) == 0) {
        showBanner(ansiWarning);
        pressEnterToContinue();
        hostCheckpoint();
        returnToHost();
    }

    writeNodeActivity((std::string("Using Karvel ") + versionText).c_str());
    selectIdleRoutine(operatingSystem);
    logLine(0, "Karvel %s - Orvanth", versionText);
    drawTitleScreen();
    offerInstructions();
    callerLimits = findCallerLimits();
    playLoop();
}

void showBanner(const char* warning) {
    setAttribute(0x0F);
    print("\nKarvel %s", versionText);
    setAttribute(0x07);
    print("%s", " ── "_cp);
    setAttribute(0x0F);
    print("%s", creditLine);
    setAttribute(0x07);
    print("%s", warning);
}

void pressEnterToContinue() {
    setAttribute(0x07);
    print("Press [");
    setAttribute(0x0F);
    print("ENTER");
    setAttribute(0x07);
    print("] to continue.");
    putChar(waitForKeys("\r"));
}

}  // namespace karvel
