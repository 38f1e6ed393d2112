// The manual pages and the --help texts name the same options: each option a page describes is
// one its program's --help lists, and the other way round.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "door/door_options.h"
#include "telnet/options.h"

namespace quorl::test {
namespace {

// Every --name in `text`: two hyphens, a lower-case letter, then letters, digits and hyphens.
std::set<std::string> OptionsIn(const std::string& text) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto part = [&](char c) { return lower(c) || (c >= '0' && c <= '9') || c == '-'; };
  std::set<std::string> found;
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at)) {
    std::size_t end = at + 2;
    if (end < text.size() && lower(text[end])) {
      while (end < text.size() && part(text[end])) ++end;
      found.insert(text.substr(at, end - at));
    }
    at = end;
  }
  return found;
}

// `text` with every run of white space made one space.
std::string Flat(const std::string& text) {
  std::string flat;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space)
      flat += c;
    else if (flat.empty() || flat.back() != ' ')
      flat += ' ';
  }
  return flat;
}

// The options a page describes: those in the heading lines of its paragraphs (after .TP).
std::set<std::string> OptionsOfPage(const std::string& page) {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/packaging/man/" + page);
  std::string headings, line;
  bool heading = false;
  while (std::getline(in, line)) {
    if (heading) headings += line + "\n";
    heading = line == ".TP";
  }
  std::string plain;  // roff's \- is a plain hyphen here
  for (std::size_t i = 0; i < headings.size(); ++i) {
    if (headings[i] == '\\' && i + 1 < headings.size() && headings[i + 1] == '-') continue;
    plain += headings[i];
  }
  return OptionsIn(plain);
}

TEST(ManualPagesTest, EachPageDescribesTheOptionsItsProgramsHelpLists) {
  const struct {
    const char* page;
    std::string help;
  } cases[] = {
      {"quorl.1", DoorUsage()},
      {"quorl-telnetd.8", std::string(telnet::UsageText())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::set<std::string> described = OptionsOfPage(c.page);
    ASSERT_FALSE(described.empty());
    EXPECT_EQ(described, OptionsIn(c.help));
  }
}

// The longest on-save limit that the options take is written where a sysop looks for it.
TEST(ManualPagesTest, TheOnSaveLimitsMostIsNamedWhereverTheOptionIs) {
  for (const char* page : {"quorl.1", "quorl-telnetd.8"}) {
    SCOPED_TRACE(page);
    std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/packaging/man/" + page);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("at most " + std::to_string(kMaxOnSaveSeconds)), std::string::npos);
  }
  for (const std::string& help : {DoorUsage(), std::string(telnet::UsageText())}) {
    const std::string flat = Flat(help);
    EXPECT_NE(flat.find("at most " + std::to_string(kMaxOnSaveSeconds)), std::string::npos) << help;
  }
}

}  // namespace
}  // namespace quorl::test
