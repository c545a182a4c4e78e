// Callers' SSH keys: authorized_keys lines checked by loading the key, the caller_keys table
// beside the store's own, and `karvel accounts key NAME add|list|remove` through the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "data/account_store.h"
#include "data/caller_keys.h"
#include "support/serve_process.h"
#include "support/shell.h"
#include "support/temp_folder.h"

namespace karvel::host {
namespace {

namespace fs = std::filesystem;

using test::shell;

// A real key pair made by ssh-keygen; its public line.
std::string makeKey(const fs::path& file, const std::string& comment) {
    // Any earlier pair goes first, because ssh-keygen asks before it overwrites a file and nobody
    // is there to answer.
    fs::remove(file);
    fs::remove(file.string() + ".pub");
    const auto made = shell("ssh-keygen -q -t ed25519 -N '' -C " + test::quoted(comment) + " -f " +
                            test::quoted(file.string()));
    // An empty string stands for failure; SetUp asserts on it, so no test runs with a missing key.
    if (made.status != 0) return "";
    // The file ends in a newline, which has to go because the line is compared with
    // CallerKey::line() and passed as a single shell argument.
    std::string line = test::fileText(file.string() + ".pub");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// Each test gets its own folder and two fresh ed25519 pairs, one with a comment and one without,
// so nothing may depend on fixed key bytes.
class CallerKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the test body is not run, while TearDown still is.
        if (shell("which ssh-keygen").status != 0) GTEST_SKIP() << "ssh-keygen missing";
        first = makeKey(dir / "first", "kay@laptop");
        second = makeKey(dir / "second", "");
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
    }
    void TearDown() override { fs::remove_all(dir); }
    // Asks ssh-keygen for the fingerprint, so the expected value does not come from the code under
    // test. With no match it gives "?", which equals no real fingerprint and makes the comparison
    // fail.
    std::string fingerprintOf(const std::string& name) {
        const auto out = shell("ssh-keygen -lf " + test::quoted((dir / (name + ".pub")).string())).output;
        std::smatch m;
        return std::regex_search(out, m, std::regex("SHA256:[A-Za-z0-9+/]+")) ? m[0].str() : "?";
    }

    test::TempFolder temp{"caller-keys-test"};
    // Initialised from temp, so it must stay declared after it.
    std::filesystem::path dir = temp.path();
    std::string first, second;
};

TEST_F(CallerKeysTest, ALineIsSplitAndItsFingerprintIsOpenSshs) {
    const auto parsed = parseAuthorizedKey("  " + first + "  \n");
    // The message is evaluated only when the assertion fails, and then the variant holds the
    // reason, so this std::get does not throw.
    ASSERT_TRUE(std::holds_alternative<CallerKey>(parsed)) << std::get<std::string>(parsed);
    const auto& key = std::get<CallerKey>(parsed);
    EXPECT_EQ(key.type, "ssh-ed25519");
    EXPECT_EQ(key.comment, "kay@laptop");
    EXPECT_EQ(key.fingerprint, fingerprintOf("first"));
    EXPECT_EQ(key.line(), first);
}

TEST_F(CallerKeysTest, LinesThatAreNoUsableKeyAreRefusedWithTheReason) {
    // Takes the middle field, between the first and the last space: in "ssh-ed25519 AAAA
    // kay@laptop" the spaces are at 11 and 16, so 4 characters from 12 give "AAAA". This needs a
    // key whose comment is present and has no space in it, hence first and not second.
    const std::string body = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    struct Case {
        std::string line;
        const char* says;
    };
    const Case cases[] = {
        {"", "holds no key"},
        {"# a comment", "holds no key"},
        {"from=\"192.0.2.1\" " + first, "options (from=, command=, ...) are not taken"},
        {"command=\"/bin/sh\",no-pty " + first, "options (from=, command=, ...) are not taken"},
        {"ssh-foo " + body, "\"ssh-foo\" is not a key type"},
        {"ssh-ed25519", "the key itself is damaged"},
        {"ssh-ed25519 " + body.substr(0, body.size() / 2), "the key itself is damaged"},
        {"ssh-rsa " + body, "the key itself is damaged"},  // the blob says ed25519
        {"ssh-ed25519 " + body + " bad\x01comment", "control characters"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseAuthorizedKey(c.line);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << "taken: " << c.line;
        // Only a fragment of the reason is matched, so its other wording may change freely.
        EXPECT_NE(std::get<std::string>(parsed).find(c.says), std::string::npos)
            << c.line << ": " << std::get<std::string>(parsed);
    }
}

TEST_F(CallerKeysTest, KeysArePerCallerListedInOrderAndRemovedByNumberOrFingerprint) {
    AccountStore store(dir / "karvel.db");
    CallerKeys keys(store);
    const auto a = std::get<CallerKey>(parseAuthorizedKey(first));
    const auto b = std::get<CallerKey>(parseAuthorizedKey(second));
    EXPECT_TRUE(keys.add("Kay", a));
    EXPECT_FALSE(keys.add("kay", a)) << "the same key twice (names in any case)";
    EXPECT_TRUE(keys.add("Kay", b));
    // The same key under a second name is accepted: a duplicate is refused per caller, not across
    // the table.
    EXPECT_TRUE(keys.add("Other", b));
    // Fatal on a wrong size, because the lines below index entries 0 and 1.
    ASSERT_EQ(keys.list("KAY").size(), 2u);
    EXPECT_EQ(keys.list("Kay")[0].fingerprint, a.fingerprint);
    EXPECT_EQ(keys.list("Kay")[1].comment, "");
    EXPECT_FALSE(keys.list("Kay")[0].added.empty());
    EXPECT_TRUE(keys.holds("Kay", a.base64));
    EXPECT_FALSE(keys.holds("Other", a.base64)) << "one caller's key opens no other account";

    // Kay has two keys here, so 3 is the first number past the end of the list.
    EXPECT_FALSE(keys.remove("Kay", "3"));
    EXPECT_FALSE(keys.remove("Kay", "SHA256:nothing"));
    // Numbers count from 1 in the order of adding, so this removes a. The remaining key is then
    // removed by fingerprint, which does not shift as positions do.
    EXPECT_TRUE(keys.remove("Kay", "1"));
    EXPECT_FALSE(keys.holds("Kay", a.base64));
    EXPECT_TRUE(keys.remove("Kay", b.fingerprint));
    EXPECT_TRUE(keys.list("Kay").empty());
    EXPECT_TRUE(keys.holds("Other", b.base64)) << "removing Kay's copy left Other's";

    // The table lives on in the file, beside the store's schema.
    AccountStore reopened(dir / "karvel.db");
    EXPECT_TRUE(CallerKeys(reopened).holds("Other", b.base64));
    // Adding the key table must leave the store's own schema version as it was.
    EXPECT_EQ(reopened.version(), AccountStore::schemaVersion);
}

TEST_F(CallerKeysTest, TheAccountsKeyCommandAddsListsAndRemoves) {
    const std::string karvel =
        std::string(KARVEL_BINARY) + " accounts --data " + test::quoted(dir.string()) + " ";
    {
        // The account must exist before a key can be added to it; the block closes this store
        // before the binary opens the same file.
        AccountStore store(dir / "karvel.db");
        store.create("Kay Keyholder", 10, 0, today());
    }
    test::writeConfig(dir, 4);
    ASSERT_EQ(shell(karvel + "list").status, 0);

    // Without a key argument, add reads the line from standard input; the next call passes it as
    // an argument and spells the name in lower case.
    const auto added =
        shell(karvel + "key 'Kay Keyholder' add < " + test::quoted((dir / "first.pub").string()));
    EXPECT_EQ(added.status, 0) << added.output;
    EXPECT_EQ(added.output, "added ssh-ed25519 " + fingerprintOf("first") + " kay@laptop\n");
    const auto again = shell(karvel + "key 'kay keyholder' add " + test::quoted(second));
    EXPECT_EQ(again.status, 0) << again.output;

    const auto listed = shell(karvel + "key 'Kay Keyholder' list");
    EXPECT_EQ(listed.status, 0);
    // Position 0 means the output starts with this row. The date is matched only by its leading
    // "20", so the test does not depend on the day it runs.
    EXPECT_EQ(listed.output.find("1  ssh-ed25519  " + fingerprintOf("first") + "  kay@laptop  added 20"), 0u)
        << listed.output;
    // The leading newline pins the number to the start of a row, and "-" stands for the empty
    // comment.
    EXPECT_NE(listed.output.find("\n2  ssh-ed25519  " + fingerprintOf("second") + "  -  added 20"),
              std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("2 keys for Kay Keyholder\n"), std::string::npos);

    // The single quotes keep the double quotes and spaces of the options together as one argument.
    const auto bad = shell(karvel + "key 'Kay Keyholder' add 'command=\"x\" " + first + "'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("options (from=, command=, ...) are not taken"), std::string::npos)
        << bad.output;
    EXPECT_NE(bad.output.find("; nothing was added"), std::string::npos) << bad.output;
    const auto nobody = shell(karvel + "key 'No Body' list");
    EXPECT_EQ(nobody.status, 1);
    EXPECT_NE(nobody.output.find("there is no caller named \"No Body\""), std::string::npos);

    const auto removed = shell(karvel + "key 'Kay Keyholder' remove " + fingerprintOf("first"));
    EXPECT_EQ(removed.status, 0) << removed.output;
    // Two keys were added and one removed, so a count of 1 also shows that the refused line was
    // not stored.
    EXPECT_NE(shell(karvel + "key 'Kay Keyholder' list").output.find("1 key for Kay Keyholder"),
              std::string::npos);
    // One key is left, so number 5 matches nothing, and the command reports that through its exit
    // status.
    const auto missing = shell(karvel + "key 'Kay Keyholder' remove 5");
    EXPECT_EQ(missing.status, 1);
    // The log keeps the fingerprint of the added key even though that key has been removed since.
    EXPECT_NE(test::fileText(dir / "karvel.log").find("SSH key " + fingerprintOf("first") + " added"),
              std::string::npos);
}

}  // namespace
}  // namespace karvel::host
