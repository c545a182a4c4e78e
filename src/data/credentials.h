// How callers' names and passwords are kept: the two rules a name must meet, and passwords stored
// only as argon2id hashes (libsodium's string form).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace karvel::host {

inline constexpr int minPasswordLength = 8;
inline constexpr int maxPasswordLength = 64;  // what a caller can still type at the login

// What hashing a password may spend. Verification reads the cost from the hash itself.
struct PasswordCost {
    unsigned long long opsLimit;
    std::size_t memLimit;
    static PasswordCost interactive();  // libsodium's interactive limits: what callers get
    static PasswordCost minimal();      // the least argon2id allows: for tests only
};

// An argon2id hash in libsodium's string form ("$argon2id$v=19$..."); throws std::runtime_error
// when the memory for it cannot be had.
std::string hashPassword(std::string_view password, const PasswordCost& cost = PasswordCost::interactive());
bool verifyPassword(const std::string& hash, std::string_view password);

// A typed name with outer blanks cut and inner runs of blanks made one.
std::string tidyName(std::string_view typed);

// A caller's name meets one of two rules, by the way it reaches us; each rule gives why a name
// cannot be used, in words fit to show, or nullopt when it can. Every name the login rule takes
// (tidied) the handed rule takes too. The operator's tools (accounts, who, report) check neither:
// they look up a name the store holds, whichever rule let it in.

// The names karvel serve takes: typed at its login, to log in or to register, and sent in the
// rlogin handshake by a BBS that links its callers to us. 2 to 24 ASCII letters, digits, blanks
// and - _ . ', starting with a letter, so that every caller can type the name again at the login;
// the reserved names ("new", which asks for the registration, and "Sysop") are compared by their
// letters and digits alone, whatever the case.
inline constexpr std::size_t maxLoginNameLength = 24;
std::optional<std::string> loginNameProblem(std::string_view name);

// The names a one-visit host is handed rather than asks for: by a BBS's drop file (karvel door,
// whose caller the BBS has already let in under its own rules) and by the operator (karvel play
// --user, or the local user's own name). Taken as they are: 1 to 30 bytes, those above 0x7F
// being letters of the BBS's character set, with no control byte and no blank at either end.
inline constexpr std::size_t maxHandedNameLength = 30;
std::optional<std::string> handedNameProblem(std::string_view name);

// A caller as the tools show one of another origin: "[DOORS]Ada" is Ada from DOORS.
struct ShownName {
    std::string name;
    std::string origin;
};
// The name and tag of a shown "[TAG]name"; nullopt for text of any other shape (an own caller's
// plain name).
std::optional<ShownName> splitShownName(std::string_view shown);

// Why a caller could not use this password at the login (the dialogue's length limits and the
// characters its line input admits), or nullopt when it will do.
std::optional<std::string> passwordProblem(std::string_view password);

}  // namespace karvel::host
