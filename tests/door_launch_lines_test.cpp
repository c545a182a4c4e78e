// The door's launch lines as docs/doors.md gives them, read out of its table: every BBS has one,
// every line is marked tested or unverified (and only lines a test runs say tested), every option a
// line names is one `karvel door` takes, and every Synchronet line fits the 99 characters that
// Synchronet keeps of a command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell.h"

namespace karvel::test {
namespace {

struct Row {
    int line = 0;  // in docs/doors.md, for failure messages
    std::string bbs, dropFile, io, command, checked;
};

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The rows of the table whose header is "| BBS | drop file | I/O | command line | checked |".
std::vector<Row> launchTable() {
    const std::string page = fileText(std::string(KARVEL_SOURCE_DIR) + "/docs/doors.md");
    std::istringstream lines(page);
    std::vector<Row> rows;
    bool inTable = false;
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line == "| BBS | drop file | I/O | command line | checked |") {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.rfind("|", 0) != 0) break;
        if (line.rfind("|---", 0) == 0) continue;
        std::vector<std::string> cells;
        std::size_t from = 1;
        for (auto bar = line.find('|', from); bar != std::string::npos; bar = line.find('|', from)) {
            cells.push_back(trimmed(line.substr(from, bar - from)));
            from = bar + 1;
        }
        EXPECT_EQ(cells.size(), 5u) << "docs/doors.md:" << number << ": " << line;
        if (cells.size() != 5) continue;
        rows.push_back({number, cells[0], cells[1], cells[2], cells[3], cells[4]});
    }
    return rows;
}

// The first `...` span of a cell: the command line itself.
std::string firstCode(const std::string& cell) {
    const auto open = cell.find('`');
    const auto close = open == std::string::npos ? open : cell.find('`', open + 1);
    return close == std::string::npos ? "" : cell.substr(open + 1, close - open - 1);
}

TEST(LaunchLines, EveryBbsHasALineAndOnlyLinesATestRunsSayTested) {
    const auto rows = launchTable();
    ASSERT_FALSE(rows.empty()) << "no launch table in docs/doors.md";
    for (const std::string bbs : {"Synchronet", "Mystic 1.10", "ENiGMA½", "WWIV", "Talisman"})
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.bbs == bbs; }))
            << "no line for " << bbs;
    for (const auto& row : rows) {
        SCOPED_TRACE("docs/doors.md:" + std::to_string(row.line));
        EXPECT_TRUE(row.checked == "tested" || row.checked == "unverified") << row.checked;
        // enigma_door_test runs ENiGMA½'s rows and no other BBS.
        if (row.checked == "tested") {
            EXPECT_EQ(row.bbs, "ENiGMA½");
        }
        EXPECT_FALSE(firstCode(row.command).empty()) << "no command line in: " << row.command;
    }
}

TEST(LaunchLines, EveryOptionALineNamesIsOneTheDoorTakes) {
    const auto help = shell(quoted(KARVEL_BINARY) + " door --help");
    ASSERT_EQ(help.status, 0) << help.output;
    const std::regex option("--[a-z][a-z0-9-]*");
    int options = 0;
    for (const auto& row : launchTable()) {
        const std::string& text = row.command;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator();
             ++it) {
            ++options;
            const std::regex inHelp("(^|[ ,])" + it->str() + "([ ,=]|$)");
            EXPECT_TRUE(std::regex_search(help.output, inHelp))
                << "docs/doors.md:" << row.line << ": karvel door has no " << it->str() << "\n"
                << help.output;
        }
    }
    EXPECT_GE(options, 10);  // the table's lines were read at all
}

TEST(LaunchLines, SynchronetLinesFitItsNinetyNineCharacters) {
    int synchronet = 0;
    for (const auto& row : launchTable()) {
        if (row.bbs != "Synchronet") continue;
        ++synchronet;
        SCOPED_TRACE("docs/doors.md:" + std::to_string(row.line));
        const std::string line = firstCode(row.command);
        EXPECT_LE(line.size(), 99u) << line;
        // A program where a Synchronet installation keeps it, not a made-up short path.
        EXPECT_TRUE(std::regex_search(line, std::regex("^/[^ ]+/[^ ]+/karvel door "))) << line;
        EXPECT_NE(line.find(" %f"), std::string::npos) << "no drop file: " << line;
        // Socket mode sends the door's standard output nowhere: the socket is named outright.
        if (row.io.rfind("Socket", 0) == 0) {
            EXPECT_NE(line.find("--socket %h"), std::string::npos) << line;
        }
    }
    EXPECT_GE(synchronet, 2);
}

}  // namespace
}  // namespace karvel::test
