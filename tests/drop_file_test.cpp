// The drop-file parsers: one file of each format as the BBS packages write it, each read to the
// caller, level, node, time and terminal it describes; broken files refused at the line at fault.
#include "codec/drop_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/shell.h"

namespace karvel::test {
namespace {

using host::CommType;
using host::DropFile;
using host::DropFileError;
using host::DropFormat;

// The fixtures are read from the source tree through the KARVEL_SOURCE_DIR macro, the same way the
// launch-line test finds docs/doors.md, so no copy step is involved.
const std::filesystem::path fixtures = std::filesystem::path(KARVEL_SOURCE_DIR) / "tests/fixtures/dropfiles";

// The rows below fill this struct by position, so a field added or moved here shifts the meaning
// of their values. It holds what the parser should return, not the raw text: a file that gives 47
// minutes is expected as 47 * 60 = 2820 seconds.
struct Written {
    const char* file;  // under tests/fixtures/dropfiles
    std::string caller;
    // Empty for the DOOR.SYS rows, where no BBS name is expected from the parser.
    std::string bbsName;
    std::uint16_t level;
    // No value means the file's text names no node. The row for enigma/dorinfo3.def expects none
    // although its name carries a 3, because parseDropFile is given the text and not the name.
    std::optional<std::uint16_t> node;
    std::int64_t secondsLeft;
    bool ansi;
    CommType comm;
    // No value and -1 are different results: the DOOR32.SYS rows expect a number even when it is
    // -1, the other formats expect no handle at all.
    std::optional<std::int64_t> handle;
};

class AsWritten : public ::testing::TestWithParam<Written> {};

TEST_P(AsWritten, ReadsTheCallerTheBbsDescribes) {
    const Written& w = GetParam();
    // The name is passed with its directory, so this also checks that the format is found from the
    // last part of a path. The ASSERT must come before *format, which has no defined value when
    // the name is not recognised.
    const auto format = host::dropFormatFromFileName(w.file);
    ASSERT_TRUE(format) << w.file;
    const std::string text = fileText(fixtures / w.file);
    ASSERT_FALSE(text.empty()) << w.file;
    const auto parsed = host::parseDropFile(*format, text);
    // The streamed operands are evaluated only when the assertion fails, so
    // std::get<DropFileError> is not reached for a parsed file, where it would throw.
    ASSERT_TRUE(std::holds_alternative<DropFile>(parsed))
        << w.file << ":" << std::get<DropFileError>(parsed).line << ": "
        << std::get<DropFileError>(parsed).what;
    const DropFile& d = std::get<DropFile>(parsed);
    EXPECT_EQ(d.format, *format);
    EXPECT_EQ(d.callerName(), w.caller);
    EXPECT_EQ(d.bbsName, w.bbsName);
    EXPECT_EQ(d.securityLevel, w.level);
    // The optionals are compared whole: two empty ones are equal, and an empty one never equals a
    // number, so a node that appears where none is expected fails too.
    EXPECT_EQ(d.node, w.node);
    EXPECT_EQ(d.secondsLeft, w.secondsLeft);
    EXPECT_EQ(d.ansi, w.ansi);
    EXPECT_EQ(d.commType, w.comm);
    EXPECT_EQ(d.commHandle, w.handle);
}

// The cases are numbered from 0 in the order of this list, so a row put in the middle renumbers
// those after it; the failure messages name the file instead.
INSTANTIATE_TEST_SUITE_P(
    DropFiles, AsWritten,
    ::testing::Values(
        // DOOR32.SYS: socket mode names a real handle; the stdio writers leave 0, -1 or a node's socket.
        Written{"synchronet-socket/DOOR32.SYS", "Alice", "Synchronet 3.21e", 50, 3, 47 * 60, true,
                CommType::Telnet, 7},
        Written{"synchronet-stdio/DOOR32.SYS", "Alice", "Synchronet 3.21e", 50, 3, 47 * 60, true,
                CommType::Local, -1},
        Written{"mystic/DOOR32.SYS", "Carl", "Mystic 1.12 A48", 20, 2, 95 * 60, true, CommType::Serial, 0},
        Written{"enigma/DOOR32.SYS", "Dana", "ENiGMA 1/2 v0.0.14", 30, 4, 546 * 60, true, CommType::Telnet,
                -1},
        Written{"wwiv/DOOR32.SYS", "Eve", "WWIV 5.9", 10, 1, 30 * 60, true, CommType::Local, 0},
        Written{"talisman/door32.sys", "Finn", "Talisman", 100, 5, 120 * 60, false, CommType::Local, 9},
        // DOOR.SYS: seconds on line 18; the alias of line 36 where the writer has it.
        Written{"synchronet/DOOR.SYS", "Bobby", "", 60, 2, 2700, true, CommType::Local, std::nullopt},
        Written{"mystic/DOOR.SYS", "Gina Old", "", 20, 1, 600, false, CommType::Serial, std::nullopt},
        // DORINFOn.DEF: first and last name; graphics 2 is ANSI too; no node inside.
        Written{"synchronet/DORINFO1.DEF", "Hank Hill", "Karvel Test BBS", 40, std::nullopt, 25 * 60, true,
                CommType::Local, std::nullopt},
        Written{"enigma/dorinfo3.def", "IVY", "ENiGMA Board", 10, std::nullopt, 61 * 60, true,
                CommType::Serial, std::nullopt},
        // CHAIN.TXT: seconds with a fraction cut off; "KB" is a local login.
        Written{"wwiv/CHAIN.TXT", "Jay", "WWIV Home", 30, std::nullopt, 1830, true, CommType::Local,
                std::nullopt},
        Written{"talisman/chain.txt", "Kim", "Talisman Board", 30, std::nullopt, 900, false, CommType::Serial,
                std::nullopt}));

TEST(DropFileNames, AreRecognisedInAnyCaseAndDorInfoCarriesItsNode) {
    struct Case {
        const char* name;
        // No value means the name is refused as a drop file.
        std::optional<DropFormat> format;
        // The case of a letter does not matter for the format but does for the node: upper case
        // reads as a hexadecimal digit, so A is 10 and 12 is 0x12 = 18, while lower case a is 11
        // and b is 12. A directory such as node3 gives no node.
        std::optional<std::uint16_t> node;
    };
    const Case cases[] = {
        {"DOOR32.SYS", DropFormat::Door32, std::nullopt},
        {"/sbbs/node3/door32.sys", DropFormat::Door32, std::nullopt},
        {"Door.Sys", DropFormat::DoorSys, std::nullopt},
        {"chain.txt", DropFormat::ChainTxt, std::nullopt},
        // WWIV, Mystic and Synchronet's DORINFO1 type write DORINFO1.DEF on every node.
        {"DORINFO1.DEF", DropFormat::DorInfo, std::nullopt},
        {"/tmp/x/dorinfo3.def", DropFormat::DorInfo, 3},
        // Synchronet: DORINFO%X.DEF.
        {"DORINFOA.DEF", DropFormat::DorInfo, 10},
        {"DORINFOF.DEF", DropFormat::DorInfo, 15},
        {"DORINFO10.DEF", DropFormat::DorInfo, 16},
        {"DORINFO12.DEF", DropFormat::DorInfo, 18},
        // ENiGMA: node 10 is DORINFO0.DEF, 11 up are DORINFOa.DEF, DORINFOb.DEF, ...
        {"DORINFO0.DEF", DropFormat::DorInfo, 10},
        {"DORINFOa.DEF", DropFormat::DorInfo, 11},
        {"dorinfob.def", DropFormat::DorInfo, 12},
        {"DORINFO.DEF", DropFormat::DorInfo, std::nullopt},
        {"DORINFOX.DEF", std::nullopt, std::nullopt},
        {"DORINFO1G.DEF", std::nullopt, std::nullopt},
        {"DOOR32.SYS.bak", std::nullopt, std::nullopt},
        {"door32.sys/", std::nullopt, std::nullopt},
        {"EXITINFO.BBS", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Both functions run on the same name, so a refused name must give no node either, and a
        // name such as DORINFO.DEF may have a format without a node.
        EXPECT_EQ(host::dropFormatFromFileName(c.name), c.format) << c.name;
        EXPECT_EQ(host::nodeFromDropFileName(c.name), c.node) << c.name;
    }
    // This lookup takes the name of a format, not a path: the short form without a dot and the
    // file name itself are both accepted.
    EXPECT_EQ(host::dropFormatFromName("doorsys"), DropFormat::DoorSys);
    EXPECT_EQ(host::dropFormatFromName("CHAIN.TXT"), DropFormat::ChainTxt);
    EXPECT_EQ(host::dropFormatFromName("pcboard"), std::nullopt);
}

// Ends all eleven fields with CR LF, the last included, so the field at index i is line i + 1 of
// the text.
std::string door32(const std::array<std::string, 11>& fields) {
    std::string text;
    for (const auto& f : fields) text += f + "\r\n";
    return text;
}
// The lines the cases below change are 1 comm type, 4 BBS name, 6 real name, 7 alias, 8 level, 9
// minutes left, 10 emulation and 11 node.
const std::array<std::string, 11> goodDoor32{"2",      "5",  "38400", "BBS", "1", "Real Name",
                                             "Handle", "10", "30",    "1",   "1"};
// The good file with one or two lines changed.
std::string door32With(int line, const std::string& value, int line2 = 0, const std::string& value2 = {}) {
    auto fields = goodDoor32;
    fields[static_cast<std::size_t>(line - 1)] = value;
    if (line2 > 0) fields[static_cast<std::size_t>(line2 - 1)] = value2;
    return door32(fields);
}

TEST(DropFileFaults, AreRefusedAtTheLineAtFault) {
    struct Case {
        const char* what;
        DropFormat format;
        std::string text;
        int line;
        // A part of the message, not the whole of it.
        const char* says;
    };
    const Case cases[] = {
        {"empty", DropFormat::Door32, "", 1, "has at least 11 lines, this one has 0"},
        {"short", DropFormat::Door32, "2\r\n5\r\n38400\r\n", 4, "has at least 11 lines"},
        {"node 0", DropFormat::Door32, door32With(11, "0"), 11, "node number 0 is not in 1..65535"},
        {"node too big", DropFormat::Door32, door32With(11, "65536"), 11, "not in 1..65535"},
        {"node not a number", DropFormat::Door32, door32With(11, "two"), 11, "is not a number"},
        {"level not a number", DropFormat::Door32, door32With(8, "ten"), 8, "security level \"ten\""},
        {"level too big", DropFormat::Door32, door32With(8, "70000"), 8, "security level 70000"},
        {"time not a number", DropFormat::Door32, door32With(9, "30m"), 9, "time left \"30m\""},
        {"empty time", DropFormat::Door32, door32With(9, " "), 9, "time left \"\""},
        {"comm type", DropFormat::Door32, door32With(1, "3"), 1, "comm type 3"},
        {"emulation", DropFormat::Door32, door32With(10, "X"), 10, "emulation"},
        {"no name", DropFormat::Door32, door32With(6, "  ", 7, " "), 7, "no caller name"},
        {"a NUL", DropFormat::Door32, door32With(6, std::string("Real\0Name", 9)), 6, "control byte 0x00"},
        {"overlong line", DropFormat::Door32, door32With(4, std::string(600, 'B')), 4, "more than 512"},
        {"DOOR.SYS short", DropFormat::DoorSys, "COM0:\r\n38400\r\n", 3, "DOOR.SYS has at least 20 lines"},
        {"DORINFO no name", DropFormat::DorInfo, "B\nS\nO\nCOM0\n38400\n0\n \n\nX\n1\n10\n30\n", 7,
         "no caller name"},
        {"CHAIN fraction junk", DropFormat::ChainTxt,
         "1\nJo\nJo R\n\n30\nM\n0\nd\n80\n24\n10\n\n\n1\n\n12.x5\n", 16, "time left \"12.x5\""},
    };
    for (const auto& c : cases) {
        const auto parsed = host::parseDropFile(c.format, c.text);
        // A file wrongly accepted ends the whole test here, since there is no error to look at; a
        // wrong line or wording lets the remaining cases run.
        ASSERT_TRUE(std::holds_alternative<DropFileError>(parsed)) << c.what;
        const auto& error = std::get<DropFileError>(parsed);
        EXPECT_EQ(error.line, c.line) << c.what << ": " << error.what;
        EXPECT_NE(error.what.find(c.says), std::string::npos) << c.what << ": " << error.what;
    }
}

TEST(DropFileFaults, WhatWritersVaryInIsAccepted) {
    // LF or CR LF, blanks around fields, a DOS end-of-file mark with junk after it, a plus sign.
    std::string lf = "2\n5\n38400\nBBS\n1\n  Real Name \nHandle\t\n+10\n30  \n1\n1";
    // The last line has no line end and must still count as the eleventh, or the file would be
    // refused as short.
    auto parsed = host::parseDropFile(DropFormat::Door32, lf);
    ASSERT_TRUE(std::holds_alternative<DropFile>(parsed)) << std::get<DropFileError>(parsed).what;
    EXPECT_EQ(std::get<DropFile>(parsed).callerName(), "Handle");
    EXPECT_EQ(std::get<DropFile>(parsed).securityLevel, 10);
    EXPECT_EQ(std::get<DropFile>(parsed).node, 1);
    // The mark comes after eleven complete lines, so the bytes behind it would form a twelfth; the
    // control bytes there must not cause a refusal.
    parsed = host::parseDropFile(DropFormat::Door32, door32(goodDoor32) + "\x1A\x01\x02 junk");
    ASSERT_TRUE(std::holds_alternative<DropFile>(parsed)) << std::get<DropFileError>(parsed).what;
    // A negative time is no time at all, and the real name stands in for a blank alias.
    parsed = host::parseDropFile(DropFormat::Door32, door32With(9, "-5", 7, ""));
    ASSERT_TRUE(std::holds_alternative<DropFile>(parsed)) << std::get<DropFileError>(parsed).what;
    // Held at 0, where plain conversion of -5 minutes would give -300 seconds.
    EXPECT_EQ(std::get<DropFile>(parsed).secondsLeft, 0);
    EXPECT_EQ(std::get<DropFile>(parsed).callerName(), "Real Name");
}

}  // namespace
}  // namespace karvel::test
