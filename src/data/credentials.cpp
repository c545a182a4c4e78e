// The two name rules, and password hashing through libsodium.
#include "data/credentials.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "codec/line_editor.h"

namespace karvel::host {

namespace {

// sodium_init may be called again at will: it returns 1 when the library is already set up and a
// negative number only on failure. Each function that hashes or checks can therefore call this
// first, and no start-up order is needed.
void ensureSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

// The letters and digits of a name in lower case: "S y s o p" and "Sysop." both fold to "sysop",
// so a reserved name cannot be taken with blanks or punctuation put in.
std::string folded(std::string_view text) {
    std::string out;
    for (char c : text) {
        // isalnum and tolower are undefined for negative values, which a plain char from 0x80 up
        // may be.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) out += static_cast<char>(std::tolower(u));
    }
    return out;
}

// Compared with folded names, so an entry must itself be in lower case with letters and digits
// only, or it would never match.
constexpr std::array<std::string_view, 2> reservedNames{"new", "sysop"};

}  // namespace

PasswordCost PasswordCost::interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::minimal() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

// The result carries the algorithm, the salt and the cost along with the hash, so verifyPassword
// needs nothing else and old hashes still verify after the cost is changed. The salt is random:
// the same password hashed twice gives two different texts.
std::string hashPassword(std::string_view password, const PasswordCost& cost) {
    ensureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.opsLimit, cost.memLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("not enough memory to hash a password");
    // libsodium ends the text with a zero byte within the array, which is where the conversion to
    // std::string stops.
    return out;
}

// A wrong password and a hash that libsodium cannot read both give false.
bool verifyPassword(const std::string& hash, std::string_view password) {
    ensureSodium();
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Drops leading blanks, shrinks runs to one and trims the end: "  Ada   Lovelace " becomes "Ada
// Lovelace". Other characters, tabs included, are kept for loginNameProblem to judge.
std::string tidyName(std::string_view typed) {
    std::string out;
    for (char c : typed) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::optional<std::string> loginNameProblem(std::string_view name) {
    static const std::string rule =
        "A name has 2 to 24 characters (letters, digits, blanks, - _ . ') and starts with a letter.";
    // The length comes first because front() below needs a name that is not empty.
    if (name.size() < 2 || name.size() > maxLoginNameLength) return rule;
    if (!std::isalpha(static_cast<unsigned char>(name.front()))) return rule;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != ' ' && c != '-' && c != '_' && c != '.' && c != '\'') return rule;
    }
    // The whole folded name must match: "N.e.w" is reserved, "Newton" is not.
    const std::string key = folded(name);
    if (std::find(reservedNames.begin(), reservedNames.end(), key) != reservedNames.end())
        return std::string("That name is reserved.");
    return std::nullopt;
}

// Looser than the rule for typed names: digits in front, other punctuation and bytes from 0x80 up
// all pass, and the reserved names are not looked at.
std::optional<std::string> handedNameProblem(std::string_view name) {
    if (name.empty()) return std::string("a caller name must not be empty");
    if (name.size() > maxHandedNameLength)
        return fmt::format("a caller name has at most {} characters", maxHandedNameLength);
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    if (std::any_of(name.begin(), name.end(), control))
        return std::string("a caller name must not hold control characters");
    if (name.front() == ' ' || name.back() == ' ')
        return std::string("a caller name must not begin or end with a blank");
    return std::nullopt;
}

// "[DOORS]Ada" gives "Ada" and "DOORS". The first closing bracket ends the tag, so a later one
// belongs to the name.
std::optional<ShownName> splitShownName(std::string_view shown) {
    if (shown.size() < 3 || shown.front() != '[') return std::nullopt;
    const std::size_t close = shown.find(']');
    // Refuses an empty tag, as in "[]Ada", and an empty name, as in "[DOORS]".
    if (close == std::string_view::npos || close == 1 || close + 1 == shown.size()) return std::nullopt;
    return ShownName{std::string(shown.substr(close + 1)), std::string(shown.substr(1, close - 1))};
}

std::optional<std::string> passwordProblem(std::string_view password) {
    if (static_cast<int>(password.size()) < minPasswordLength)
        return fmt::format("the password is shorter than {} characters", minPasswordLength);
    if (static_cast<int>(password.size()) > maxPasswordLength)
        return fmt::format(
            "the password is longer than {} characters, more than a caller can type at the login",
            maxPasswordLength);
    // What the login's password field takes is what the caller can type: every byte must pass it.
    LineEditor field(maxPasswordLength, LineMode::Hidden);
    for (char c : password) field.feed(static_cast<std::uint8_t>(c));
    // Anything the field drops or alters leaves its text different from the password. The length
    // was checked before, so a password that is too long gets its own message.
    if (field.text() != password)
        return std::string(
            "the password holds a character a caller cannot type at the login (printable ASCII only: "
            "letters, "
            "digits, blanks and punctuation)");
    return std::nullopt;
}

}  // namespace karvel::host
