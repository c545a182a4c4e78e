// What a scripted network caller does, step by step, each step waiting for the screen to ask for
// it: register or log in, play hands, leave. Each returns false (with `failure` saying where) when
// the server did not ask in time. The same steps drive a telnet caller and a web page's.
#pragma once

#include <string>

#include "support/telnet_client.h"
#include "support/websocket_client.h"

namespace karvel::test {

template <typename Client>
struct BasicCallerScript {
    explicit BasicCallerScript(Client& c) : client(c) {}
    Client& client;
    std::string failure;
    bool cursorOnDeal = false;  // the hold cursor stays where it was for the visit

    bool registerAs(const std::string& name, const std::string& password);
    bool logIn(const std::string& name, const std::string& password);
    // From the title screen to the main menu (instructions declined).
    bool toMenu();
    // One hand from the main menu: `item` moves right from the menu's selection (0: as it stands)
    // and `stake` is typed when a stake is asked for; no card is held (the cursor goes to DEAL).
    // Ends at the play-again prompt.
    bool playHand(int moveRight, const std::string& stake);
    // Answers the play-again prompt: yes waits for the menu again, no for the hang-up.
    bool playAgain(bool yes);

  private:
    bool confirmCharset();
    bool step(const std::string& waitFor, const std::string& keys, int timeoutMs = 20000);
};

using CallerScript = BasicCallerScript<TelnetClient>;
using WebCallerScript = BasicCallerScript<WebSocketClient>;
extern template struct BasicCallerScript<TelnetClient>;
extern template struct BasicCallerScript<WebSocketClient>;

}  // namespace karvel::test
