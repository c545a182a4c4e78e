// The two rules for a caller's name side by side, on one table of names: the login rule of karvel
// serve (its login and registration, and rlogin links) and the rule for a name a one-visit host is
// handed (a BBS's drop file, karvel play --user), with the words each gives for a name it refuses.
#include "data/credentials.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace karvel::host {
namespace {

constexpr const char* loginRule =
    "A name has 2 to 24 characters (letters, digits, blanks, - _ . ') and starts with a letter.";

struct NameCase {
    std::string name;
    std::optional<std::string> login;   // what loginNameProblem says
    std::optional<std::string> handed;  // what handedNameProblem says
};

const NameCase nameCases[] = {
    {"Al", std::nullopt, std::nullopt},
    {"Ann-Marie O'Brien", std::nullopt, std::nullopt},
    {"R2.D2_x", std::nullopt, std::nullopt},
    {std::string(24, 'a'), std::nullopt, std::nullopt},
    // Longer than a caller may choose at the login, yet a BBS's or the operator's name.
    {std::string(25, 'a'), loginRule, std::nullopt},
    {std::string(30, 'a'), loginRule, std::nullopt},
    {std::string(31, 'a'), loginRule, "a caller name has at most 30 characters"},
    {"A", loginRule, std::nullopt},
    {"2pac", loginRule, std::nullopt},
    {"slash/name", loginRule, std::nullopt},
    {"jo@example", loginRule, std::nullopt},
    // CP437's Ä, as a BBS's drop file writes it: not a letter the login's line takes.
    {"\x8Erger", loginRule, std::nullopt},
    // Reserved at the login ("new" asks for the registration); the operator's own name, and the
    // local user's name when there is none better, is "Sysop".
    {"new", "That name is reserved.", std::nullopt},
    {"Sysop", "That name is reserved.", std::nullopt},
    {"S.y.s.o.p", "That name is reserved.", std::nullopt},
    {"", loginRule, "a caller name must not be empty"},
    {"tab\tname", loginRule, "a caller name must not hold control characters"},
    {"del\x7Fname", loginRule, "a caller name must not hold control characters"},
    {" Ann", loginRule, "a caller name must not begin or end with a blank"},
    // The login tidies what is typed before its rule; a handed name is taken as it is.
    {"Ann ", std::nullopt, "a caller name must not begin or end with a blank"},
};

TEST(CallerNameRules, EachRuleGivesItsAnswerForEveryName) {
    for (const NameCase& c : nameCases) {
        EXPECT_EQ(loginNameProblem(c.name), c.login) << "login rule: \"" << c.name << "\"";
        EXPECT_EQ(handedNameProblem(c.name), c.handed) << "handed rule: \"" << c.name << "\"";
    }
}

// A caller who registered at the login may also be named to karvel play --user, and a BBS may hand
// us any name a caller could have registered with: what the login rule takes, tidied as the login
// tidies it, the handed rule takes.
TEST(CallerNameRules, EveryTidiedLoginNameIsAHandedNameToo) {
    int taken = 0;
    for (const NameCase& c : nameCases) {
        const std::string tidied = tidyName(c.name);
        if (loginNameProblem(tidied)) continue;
        ++taken;
        EXPECT_EQ(handedNameProblem(tidied), std::nullopt) << "\"" << tidied << "\"";
    }
    EXPECT_GE(taken, 5);
}

}  // namespace
}  // namespace karvel::host
