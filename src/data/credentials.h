// How callers' names and passwords are kept: the rules a name must meet, and passwords stored only
// as argon2id hashes (libsodium's string form).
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
// Why a (tidied) name cannot be used, or nullopt when it can. The reserved names ("new",
// "Sysop") are compared by their letters and digits alone, whatever the case.
std::optional<std::string> nameProblem(std::string_view name);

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
