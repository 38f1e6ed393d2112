// The info texts against their layout: every width, line count, prefix and fixed column that the
// screen relies on. A text that is one character off shows as a ragged page or, worse, as a line
// that wraps or scrolls the screen, so each rule is checked on the data itself.
#include "info/info_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "flow/credits.h"

namespace quorl {
namespace {

// A text's lines without their CRs. Every line, the last included, must end in a CR.
std::vector<std::string> Lines(std::string_view text) {
  // A line is stored only when its CR arrives, so "A\r\rB\r" gives "A", "" and "B". Characters
  // after the last CR would never reach the result, which is why the final byte is checked first.
  std::vector<std::string> lines;
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\r') << "the last line needs its CR too";
  std::string line;
  for (char c : text) {
    if (c == '\r') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

// An empty line gives 0 and a line of nothing but blanks gives its whole length, since the search
// then stops at the end.
int LeadingBlanks(const std::string& line) {
  return static_cast<int>(std::find_if(line.begin(), line.end(), [](char c) { return c != ' '; }) -
                          line.begin());
}

// Columns counted from 1, as on the screen.
std::string Columns(const std::string& line, int first, int last) {
  // Both ends are included: columns 25 to 35 become substr(24, 11). A line that stops early gives
  // a shorter piece, and one that ends before the column ahead of `first` makes substr throw, so
  // callers assert the line's size beforehand.
  return line.substr(first - 1, last - first + 1);
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// True for an empty string as well, so a caller must know that its slice has characters in it.
bool AllBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

TEST(InfoTextsTest, LinesFitTheScreenAndHoldNoControlBytesButTheirLineEnds) {
  // The header goes in first, so in the failure messages text 0 is the header and text n is page
  // n.
  std::vector<std::string_view> texts{kInfoHeader};
  texts.insert(texts.end(), kInfoPageBlocks.begin(), kInfoPageBlocks.end());
  for (std::size_t t = 0; t < texts.size(); ++t) {
    for (const std::string& line : Lines(texts[t])) {
      EXPECT_LE(line.size(), 80u) << "text " << t << ": " << line;
      for (char c : line) {
        // Where char is signed, the logo's bytes such as 236 would be negative and fail the lower
        // bound without this cast.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 32 && byte != 127) << "text " << t << " holds byte " << int(byte);
      }
    }
  }
}

TEST(InfoTextsTest, ContinuePromptIsTheFixedText) {
  EXPECT_EQ(kContinuePrompt, "PRESS ANYKEY TO CONTINUE....");
  EXPECT_EQ(kContinuePrompt.size(), 28u);
}

TEST(InfoTextsTest, HeaderHasNineLinesOfTheirWidths) {
  const std::vector<std::string> lines = Lines(kInfoHeader);
  // Index 0 is the credit line, 2 to 5 are the logo, 7 is the slogan, and the zeros are blank
  // lines.
  const std::vector<std::size_t> widths{80, 0, 56, 52, 52, 52, 0, 56, 0};
  // Fatal on a mismatch, because the loop below uses one index for both vectors.
  ASSERT_EQ(lines.size(), widths.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].size(), widths[i]) << "header line " << i + 1;
}

TEST(InfoTextsTest, CreditLineNamesArtistAndCoderAndEndsWithTheNotice) {
  // The handles are the credits screen's: 20 and 8 characters.
  ASSERT_EQ(kArtistHandle.size(), 20u);
  // With " / " between them the handles take 20 + 3 + 8 = 31 characters, exactly columns 3 to 33
  // checked below.
  ASSERT_EQ(kCoderHandle.size(), 8u);
  const std::string credit = Lines(kInfoHeader).at(0);
  ASSERT_EQ(credit.size(), 80u);
  EXPECT_EQ(Columns(credit, 1, 2), "  ");
  EXPECT_EQ(Columns(credit, 3, 33), std::string(kArtistHandle) + " / " + std::string(kCoderHandle));
  EXPECT_TRUE(AllBlank(Columns(credit, 34, 54)));
  const std::string notice = Columns(credit, 55, 80);
  // Together with the blank gap up to column 54, this pins the notice's start to column 55.
  EXPECT_NE(notice.front(), ' ');
  EXPECT_NE(notice.find("QuOrL"), std::string::npos) << notice;
  EXPECT_NE(notice.find("19"), std::string::npos) << "the notice names the year: " << notice;
}

TEST(InfoTextsTest, LogoLeansOneColumnPerLineAndCarriesItsShading) {
  const std::vector<std::string> lines = Lines(kInfoHeader);
  struct Case {
    int line;  // within the header
    // The width includes the leading blanks: 56 with 23 blanks leaves 33 drawn columns.
    int blanks, width;
    int infinity, ae, ordinal;  // bytes 236, 145, 166
  } cases[] = {
      {3, 23, 56, 0, 0, 0},
      {4, 24, 52, 3, 4, 0},
      {5, 25, 52, 0, 0, 0},
      {6, 26, 52, 4, 2, 4},
  };
  // The characters allowed in the logo besides the three counted shading bytes.
  const std::string plain = "$,.~`' ";
  for (const Case& c : cases) {
    SCOPED_TRACE("header line " + std::to_string(c.line));
    std::string line = lines.at(c.line - 1);
    EXPECT_EQ(LeadingBlanks(line), c.blanks);
    EXPECT_EQ(static_cast<int>(line.size()), c.width);
    // A trailing blank would let the drawing be too short while its width still came out right.
    EXPECT_NE(line.back(), ' ');
    EXPECT_EQ(std::count(line.begin(), line.end(), '\xEC'), c.infinity);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\x91'), c.ae);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\xA6'), c.ordinal);
    if (c.line == 3) {
      // The signature mark: a dot and two characters closing the first line.
      const std::string mark = line.substr(line.size() - 3);
      EXPECT_EQ(mark[0], '.');
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(mark[1])) &&
                  std::isalnum(static_cast<unsigned char>(mark[2])))
          << mark;
      // The mark's letters or digits are not in `plain`, so it is cut off before the byte check.
      // The width check has to come before this, as it counts the mark.
      line.resize(line.size() - 3);
    }
    for (char ch : line)
      EXPECT_TRUE(plain.find(ch) != std::string::npos || ch == '\xEC' || ch == '\x91' ||
                  ch == '\xA6')
          << "unexpected byte " << int(static_cast<unsigned char>(ch));
  }
}

TEST(InfoTextsTest, SloganStandsUnderTheLogoAndNamesTheHomeAreaCode) {
  const std::string slogan = Lines(kInfoHeader).at(7);
  // The same 23 blanks and total width of 56 as the logo's first line, so both edges match.
  EXPECT_EQ(LeadingBlanks(slogan), 23);
  EXPECT_EQ(slogan.size(), 56u);
  EXPECT_NE(slogan.find("555"), std::string::npos) << slogan;
}

struct PageLayout {
  // Counted from 1; the page's text is at index page - 1 of kInfoPageBlocks.
  int page;
  std::string_view question;
  // Includes the question and the blank line under it, so it must equal widths.size() + 2: page 1
  // has 9 widths and 11 lines.
  int line_count;
  // Lines 3 onwards; 0 is a blank line.
  std::vector<std::size_t> widths;
};

const PageLayout kPages[] = {
    {1, " Q: What is QuOrL?", 11, {69, 74, 72, 73, 65, 17, 0, 71, 33}},
    {2, " Q: Why was QuOrL created?", 6, {69, 69, 71, 0}},
    {3, " Q: Will QuOrL deal exclusively in ansi?", 5, {70, 44, 0}},
    {4, " Q: What is each department responsible for?", 9, {70, 56, 68, 71, 69, 51, 0}},
    {5, " Q: How do I get QuOrL to do a piece of art for me?", 6, {74, 76, 30, 0}},
    {6, " Q: Do you charge for pics?", 6, {70, 71, 41, 0}},
    {7, " Q: How do I join QuOrL?", 6, {72, 72, 27, 0}},
    {8, " Q: How many submissions must I make to stay active?", 5, {72, 25, 0}},
    {9, " Q: How do I become an HQ or member board?", 12, {71, 0, 48, 48, 48, 48, 48, 48, 48, 57}},
};

TEST(InfoTextsTest, EveryPageHasItsQuestionLineCountAndAnswerWidths) {
  for (const PageLayout& p : kPages) {
    SCOPED_TRACE("page " + std::to_string(p.page));
    const std::vector<std::string> lines = Lines(kInfoPageBlocks.at(p.page - 1));
    ASSERT_EQ(static_cast<int>(lines.size()), p.line_count);
    // Checks the table row against itself and keeps lines[2 + i] in range below.
    ASSERT_EQ(lines.size(), 2 + p.widths.size());
    EXPECT_EQ(lines[0], p.question);
    EXPECT_EQ(lines[1], "");
    for (std::size_t i = 0; i < p.widths.size(); ++i)
      EXPECT_EQ(lines[2 + i].size(), p.widths[i]) << "line " << i + 3 << ": " << lines[2 + i];
  }
}

TEST(InfoTextsTest, AnswersLineUpUnderTheirPrefix) {
  for (const PageLayout& p : kPages) {
    SCOPED_TRACE("page " + std::to_string(p.page));
    const std::vector<std::string> lines = Lines(kInfoPageBlocks.at(p.page - 1));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2].substr(0, 4), " A: ");
    EXPECT_NE(lines[2][4], ' ');
    // Page 9's answer is one line; its board table and network line keep their own columns.
    const std::size_t answer_end = p.page == 9 ? 3 : lines.size();
    for (std::size_t i = 3; i < answer_end; ++i) {
      if (lines[i].empty()) continue;
      // Four blanks are as wide as " A: ", so continuation text starts in column 5 like the first
      // answer line.
      EXPECT_EQ(LeadingBlanks(lines[i]), 4) << "line " << i + 1 << ": " << lines[i];
    }
    for (const std::string& line : lines) EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
  }
}

TEST(InfoTextsTest, OnlyTheFirstAndLastPagesEndOnTheirTextLine) {
  for (const PageLayout& p : kPages) {
    const std::vector<std::string> lines = Lines(kInfoPageBlocks.at(p.page - 1));
    // An empty last line means the text ends in two CRs.
    const bool ends_blank = lines.back().empty();
    EXPECT_EQ(ends_blank, p.page != 1 && p.page != 9) << "page " << p.page;
  }
}

TEST(InfoTextsTest, BoardTableKeepsItsColumns) {
  const std::vector<std::string> lines = Lines(kInfoPageBlocks.at(8));
  // Question, blank, answer, blank, seven board rows at indices 4 to 10, then the network line at
  // 11.
  ASSERT_EQ(lines.size(), 12u);
  const std::string_view roles[] = {"WHQ", "HQ", "DST", "DST", "DST", "DST", "DST"};
  std::size_t longest_name = 0;
  for (int row = 0; row < 7; ++row) {
    const std::string& line = lines.at(4 + row);
    SCOPED_TRACE(line);
    // One blank, 23 columns of name, 11 of role and 13 of phone make 48; the slices below depend
    // on it.
    ASSERT_EQ(line.size(), 48u);
    EXPECT_EQ(line[0], ' ');
    const std::string name = Columns(line, 2, 24);
    EXPECT_NE(name.front(), ' ');
    EXPECT_LE(Trimmed(name).size(), 14u);
    longest_name = std::max(longest_name, Trimmed(name).size());
    const std::string role = Columns(line, 25, 35);
    // Only trailing blanks are trimmed, so a role that does not start in column 25 fails too.
    EXPECT_EQ(Trimmed(role), roles[row]);
    const std::string phone = Columns(line, 36, 48);
    // Made-up numbers only: a code of our own area or its neighbour, 555 and 01xx.
    EXPECT_TRUE(phone.starts_with("(555)555-01") || phone.starts_with("(595)555-01")) << phone;
    // The prefix fills indices 0 to 10 of the 13 characters, leaving 11 and 12 for the last two
    // digits.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(phone[11])) &&
                std::isdigit(static_cast<unsigned char>(phone[12])))
        << phone;
  }
  // With the limit of 14 on each row, this requires at least one name to reach it.
  EXPECT_EQ(longest_name, 14u);
}

TEST(InfoTextsTest, NetworkLineClosesTheLastPage) {
  const std::string network = Lines(kInfoPageBlocks.at(8)).back();
  EXPECT_EQ(network.size(), 57u);
  EXPECT_EQ(LeadingBlanks(network), 1);
}

}  // namespace
}  // namespace quorl
