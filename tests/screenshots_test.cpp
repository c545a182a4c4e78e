// Pictures of a whole CP437 visit with seeded cards, as a PC terminal draws it: the title, the
// table with the dealt hand, and the Quick Tutor, each taken from the screen model just before the
// caller's next key. Each picture must show its moment, and its ANSI art file must draw exactly
// the same cells again. With KARVEL_PICTURES naming a folder, the three files that passed are
// written there (title.ans, table.ans, tutor.ans) for scripts/screenshots to render.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "cards/card_face.h"
#include "cards/shoe.h"
#include "host/cp437.h"
#include "support/ansi_picture.h"
#include "support/scripted_host.h"

namespace karvel::test {
namespace {

constexpr unsigned seed = 7;

// The caller's keys, and before which of them each picture is taken.
struct Visit {
    std::map<std::string, ScreenPicture> pictures;
    Hand handAtTable;
    bool returned = false;
};

Visit recordVisit() {
    ScriptedHost host(host::Charset::Cp437, seed);
    host.type("n");             // 0: no instructions
    host.type("\r7\r");         // 1..3: Time, 7 minutes
    host.type("4\r");           // 4, 5: from card 1 left to DEAL, nothing held
    host.type("y");             // 6: play again; the menu opens on Last Bet
    host.type("6\r");           // 7, 8: Quick Tutor
    host.type("\x1b");          // 9: back to a fresh table
    host.type("\x1b", 60'000);  // 10: Escape at the menu, long after the first (virtual time)
    const std::map<std::size_t, std::string> moments{{0, "title"}, {4, "table"}, {9, "tutor"}};

    Visit visit;
    ScreenModel terminal;
    std::size_t fed = 0;
    host.beforeKey = [&](std::size_t key) {
        terminal.feedPcTerminal(std::string_view(host.raw).substr(fed));
        fed = host.raw.size();
        const auto moment = moments.find(key);
        if (moment == moments.end()) return;
        visit.pictures[moment->second] = ScreenPicture::of(terminal);
        if (moment->second == "table") visit.handAtTable = hand;
    };
    visit.returned = host.runVisit({"30", "200", "1"});
    return visit;
}

std::string rowText(const ScreenPicture& p, int row) {
    std::string text;
    for (int col = 1; col <= 80; ++col) appendUtf8(text, p.at(col, row).glyph);
    return text;
}

std::u32string unicodeOf(const char* cp437) {
    std::u32string out;
    for (const char* c = cp437; *c != '\0'; ++c) out += cp437ToUnicode[static_cast<unsigned char>(*c)];
    return out;
}

class Pictures : public testing::Test {
  protected:
    static void SetUpTestSuite() { visit = new Visit(recordVisit()); }
    static void TearDownTestSuite() {
        delete visit;
        visit = nullptr;
    }
    static const ScreenPicture& picture(const std::string& name) { return visit->pictures.at(name); }
    static Visit* visit;
};
Visit* Pictures::visit = nullptr;

TEST_F(Pictures, TheVisitRanToItsEndWithThreePictures) {
    EXPECT_TRUE(visit->returned);
    EXPECT_EQ(visit->pictures.size(), 3u);
}

TEST_F(Pictures, TitleWithTheLogoAndTheQuestion) {
    const ScreenPicture& p = picture("title");
    EXPECT_NE(rowText(p, 21).find("Do you want to see the instructions [y,N]?"), std::string::npos)
        << rowText(p, 21);
    EXPECT_EQ(p.at(17, 7).glyph, U'┌');
    EXPECT_EQ(p.at(17, 7).attribute, 0x03) << "the logo frame in cyan";
    EXPECT_NE(rowText(p, 2).find("Orvanth Presents"), std::string::npos) << rowText(p, 2);
}

// Every slot shows the card the hand holds: the rank's figure, and a suit in its corner in the
// suit's colour.
TEST_F(Pictures, TableShowsTheDealtHand) {
    const ScreenPicture& p = picture("table");
    for (int slot = 1; slot <= 5; ++slot) {
        const int c = 12 * (slot - 1) + 5;
        const std::int16_t rank = visit->handAtTable.rank[static_cast<std::size_t>(slot - 1)];
        ASSERT_GE(rank, 1) << slot;
        const std::u32string figure = unicodeOf(RankGlyphs[static_cast<std::size_t>(rank - 1)][0]);
        for (std::size_t i = 0; i < figure.size(); ++i)
            EXPECT_EQ(p.at(c + static_cast<int>(i), 8).glyph, figure[i]) << "slot " << slot;
        const char32_t suit = p.at(c, 7).glyph;
        ASSERT_TRUE(suit == U'♥' || suit == U'♦' || suit == U'♣' || suit == U'♠') << slot;
        const bool red = suit == U'♥' || suit == U'♦';
        EXPECT_EQ(p.at(c, 7).attribute, red ? 0x74 : 0x70) << slot;
    }
    EXPECT_NE(rowText(p, 15).find("▌DEAL▐"), std::string::npos) << rowText(p, 15);
}

TEST_F(Pictures, TutorPageOne) {
    const ScreenPicture& p = picture("tutor");
    bool heading = false;
    for (int row = 1; row <= 24; ++row)
        heading = heading || rowText(p, row).find("Q U I C K   T U T O R") != std::string::npos;
    EXPECT_TRUE(heading);
}

// The art file, drawn by a PC terminal, gives back every cell: glyph, colour, brightness, place.
// Only a file that passes is written to the folder KARVEL_PICTURES names.
TEST_F(Pictures, ArtFilesDrawTheSameCells) {
    const char* folder = std::getenv("KARVEL_PICTURES");
    for (const auto& [name, p] : visit->pictures) {
        const std::string art = ansiArtOf(p);
        ScreenModel drawn;
        drawn.feedPcTerminal(art);
        const ScreenPicture again = ScreenPicture::of(drawn);
        for (int row = 1; row <= 24; ++row)
            for (int col = 1; col <= 80; ++col)
                ASSERT_EQ(again.at(col, row), p.at(col, row)) << name << " at " << col << "," << row;
        ASSERT_EQ(art.find("\x1b[K"), std::string::npos) << name;
        if (folder == nullptr) continue;
        const std::filesystem::path file = std::filesystem::path(folder) / (name + ".ans");
        std::ofstream(file, std::ios::binary) << art;
        EXPECT_EQ(std::filesystem::file_size(file), art.size()) << file;
    }
}

}  // namespace
}  // namespace karvel::test
