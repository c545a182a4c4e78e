// The rlogin handshake: four NUL-ended fields within the first KiB, each checked as it completes.
#include "codec/rlogin_handshake.h"

#include <algorithm>
#include <charconv>

namespace karvel::host {

namespace {

// The cast keeps bytes from 0x80 up from turning negative where char is signed and counting as
// controls.
bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

}  // namespace

void RloginHandshake::fail(std::string why) {
    problem_ = std::move(why);
    pending_.clear();
}

void RloginHandshake::feed(std::string_view bytes) {
    if (failed()) return;
    // Once the hello exists, later bytes are session data and join rest in order of arrival.
    if (done()) {
        hello_->rest.append(bytes);
        return;
    }
    pending_.append(bytes);
    // Four NULs: the leading one and one after each field.
    std::size_t nuls = 0, end = 0;
    // Counting stops at the fourth NUL, so end stays on it even when session data with NULs of its
    // own came along.
    for (std::size_t i = 0; i < pending_.size() && nuls < 4; ++i)
        if (pending_[i] == '\0') {
            ++nuls;
            end = i;
        }
    if (nuls < 4) {
        // A wrong first byte is refused at once, without waiting for four NULs or the size limit.
        if (!pending_.empty() && pending_.front() != '\0')
            fail("the connection does not start with the rlogin handshake's NUL");
        else if (pending_.size() >= maxHandshakeBytes)
            fail("no rlogin handshake within the first 1024 bytes");
        return;
    }
    // Four NULs can arrive in one call, which skips the check above: "x" followed by four
    // NUL-ended fields gets here.
    if (pending_.front() != '\0')
        return fail("the connection does not start with the rlogin handshake's NUL");
    // The closing NUL may sit at index 1023 at the latest; bytes behind it belong to rest and
    // don't count.
    if (end >= maxHandshakeBytes) return fail("no rlogin handshake within the first 1024 bytes");
    const std::string_view all(pending_);
    // With 0 for NUL, "0al0bo0vt/90" gives a = 1, b = 4, c = 7 and end = 11. Neither find can
    // miss, as four NULs were counted.
    const std::size_t a = 1, b = all.find('\0', a) + 1, c = all.find('\0', b) + 1;
    RloginHello hello;
    hello.clientUser = all.substr(a, b - 1 - a);
    hello.serverUser = all.substr(b, c - 1 - b);
    hello.terminal = all.substr(c, end - c);
    hello.rest = all.substr(end + 1);
    if (hello.clientUser.size() > maxUserLength || hello.serverUser.size() > maxUserLength)
        return fail("an rlogin user name is longer than 64 bytes");
    if (hello.terminal.size() > maxTerminalLength)
        return fail("the rlogin terminal field is longer than 64 bytes");
    if (hello.serverUser.empty()) return fail("the rlogin handshake names no user");
    if (hasControl(hello.serverUser) || hasControl(hello.terminal))
        return fail("the rlogin handshake holds control bytes in the user name or terminal");
    // The view all points into pending_, so this must come after the fields are taken out.
    pending_.clear();
    hello_ = std::move(hello);
}

RloginName splitRloginName(std::string_view serverUser) {
    if (serverUser.starts_with('[')) {
        const std::size_t close = serverUser.find(']');
        // "[x]bob" splits into "x" and "bob"; "[bob", with no closing bracket, stays whole as the
        // second part.
        if (close != std::string_view::npos)
            return {std::string(serverUser.substr(1, close - 1)), std::string(serverUser.substr(close + 1))};
    }
    return {"", std::string(serverUser)};
}

RloginTerminal splitRloginTerminal(std::string_view terminal) {
    RloginTerminal out;
    if (terminal.starts_with("xtrn=")) {
        out.doorCode = terminal.substr(5);
        return out;
    }
    const std::size_t slash = terminal.find('/');
    // Without a slash the count is npos, which takes the whole field as the type.
    out.type = terminal.substr(0, slash);
    if (slash != std::string_view::npos) {
        const std::string_view speed = terminal.substr(slash + 1);
        int value = 0;
        const auto [ptr, error] = std::from_chars(speed.data(), speed.data() + speed.size(), value);
        // "vt100/9600" sets 9600; trailing characters, as in "vt100/9600/1", or a number too big
        // for int leave speed at its default.
        if (error == std::errc() && ptr == speed.data() + speed.size()) out.speed = value;
    }
    return out;
}

}  // namespace karvel::host
