// The scripted caller's steps.
#include "support/caller_script.h"

namespace karvel::test {

// Plays a caller's side of a visit as chains of step(), which waits for a text, sets the mark and
// types the answer. The && stops a chain at the first prompt that does not come, and failure then
// holds the reason. A visit runs registerAs or logIn, then toMenu, then playHand and playAgain in
// turn.
template <typename Client>
bool BasicCallerScript<Client>::step(const std::string& waitFor, const std::string& keys, int timeoutMs) {
    if (!client.waitFor(waitFor, timeoutMs)) {
        failure =
            "no \"" + waitFor + "\" in: " + client.plainSinceMark() + "\nscreen:\n" + client.screen.dump();
        return false;
    }
    // Marked before typing, so that the reply to these keys falls after the mark.
    client.mark();
    if (!keys.empty()) client.type(keys);
    return true;
}

// Looks for the prompt before each pump, for at most 200 rounds of 100 ms; a pump that returns
// false ends the wait early.
template <typename Client>
bool BasicCallerScript<Client>::confirmCharset() {
    // "Press Enter to go on, or C for UTF-8: " (or CP437: ).
    for (int round = 0; round < 200; ++round) {
        const std::string plain = client.plainSinceMark();
        if (plain.find("or C for UTF-8: ") != std::string::npos ||
            plain.find("or C for CP437: ") != std::string::npos) {
            client.mark();
            client.type("\r");
            return true;
        }
        if (!client.pump(100)) break;
    }
    failure = "no character set prompt in: " + client.plainSinceMark();
    return false;
}

template <typename Client>
bool BasicCallerScript<Client>::registerAs(const std::string& name, const std::string& password) {
    return step("Your name: ", name + "\r") && step("(Y/N)? ", "y") && step("more): ", password + "\r") &&
           step("again: ", password + "\r") && confirmCharset();
}

template <typename Client>
bool BasicCallerScript<Client>::logIn(const std::string& name, const std::string& password) {
    return step("Your name: ", name + "\r") && step("Password: ", password + "\r") && confirmCharset();
}

template <typename Client>
bool BasicCallerScript<Client>::toMenu() {
    return step("instructions", "n") && step("Quit", "");
}

template <typename Client>
bool BasicCallerScript<Client>::playHand(int moveRight, const std::string& stake) {
    // moveRight must not be negative, as the cast would make it a huge length; 2 types "66" before
    // Enter.
    std::string keys(static_cast<std::size_t>(moveRight), '6');
    client.mark();
    client.type(keys + "\r");
    if (!stake.empty() && !step("gamble?", stake + "\r")) return false;
    // The first hand moves the cursor left before Enter; later hands find it there and send Enter
    // alone.
    const std::string toDeal = cursorOnDeal ? "\r" : "\x1b[D\r";
    cursorOnDeal = true;
    return step("wish to hold.", toDeal) && step("play again", "");
}

template <typename Client>
bool BasicCallerScript<Client>::playAgain(bool yes) {
    client.mark();
    client.type(yes ? "y" : "n");
    if (yes) return step("Quit", "");
    if (!client.waitForClose(20000)) {
        failure = "the server did not hang up after the last hand";
        return false;
    }
    return true;
}

template struct BasicCallerScript<TelnetClient>;
template struct BasicCallerScript<WebSocketClient>;

}  // namespace karvel::test
