// The telnet filter: each row the bytes from a raw telnet connection and the caller's data that
// must come out. Every case runs whole and a byte at a time, since a command can be cut between
// two reads.
#include "door/telnet.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quorl {
namespace {

using namespace std::string_literals;

std::string Filter(TelnetFilter& filter, std::string_view bytes, bool bytewise,
                   std::string* replies = nullptr) {
  std::string data, answered;
  if (bytewise) {
    for (char c : bytes) filter.Feed(std::string_view(&c, 1), data, answered);
  } else {
    filter.Feed(bytes, data, answered);
  }
  if (replies) *replies = answered;
  return data;
}

// The window size a client reports (again on every resize), whole or cut between reads: the
// last one counts, a byte 255 of it comes doubled, and one of the wrong length is no size.
TEST(TelnetTest, TheLastWindowSizeReportedIsKept) {
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::pair<int, int>> size;  // columns, rows
  } cases[] = {
      {"80x24", "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s, {{80, 24}}},
      {"two: the last counts",
       "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0k\xff\xfa\x1f\x00\x84\x00\x2b\xff\xf0"s,
       {{132, 43}}},
      {"255 doubled", "\xff\xfa\x1f\x00\xff\xff\x01\x00\xff\xf0"s, {{255, 256}}},
      {"too short", "\xff\xfa\x1f\x00\x50\x00\xff\xf0"s, std::nullopt},
      {"another option", "\xff\xfa\x18\x00\x50\x00\x18\xff\xf0"s, std::nullopt},
  };
  for (const auto& c : cases) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? ", a byte at a time" : ""));
      TelnetFilter filter;
      Filter(filter, c.bytes, bytewise);
      const auto size = filter.TakeWindowSize();
      ASSERT_EQ(size.has_value(), c.size.has_value());
      if (size) {
        EXPECT_EQ(std::make_pair(size->columns, size->rows), *c.size);
      }
      EXPECT_FALSE(filter.TakeWindowSize()) << "taken once";
    }
  }
}

TEST(TelnetTest, CommandsNeverBecomeKeys) {
  const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
      {"plain keys", {"abc\x1b[A", "abc\x1b[A"}},
      {"a negotiation",
       {"a\xff\xfb\x01"
        "b",
        "ab"}},
      {"all four verbs", {"\xff\xfb\x03\xff\xfc\x01\xff\xfd\x18\xff\xfe\x1fx", "x"}},
      {"two-byte commands",
       {"\xff\xf1"
        "1\xff\xf6"
        "2\xff\xf4"
        "3\xff\xf9",
        "123"}},
      {"IAC IAC is data", {"\xff\xffz", "\xffz"}},
      {"a window size", {"\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0q"s, "q"}},
      {"a terminal type",
       {"\xff\xfa\x18\x00syncterm\xff\xf0"
        "4"s,
        "4"}},
      {"IAC IAC inside a subnegotiation", {"\xff\xfa\x18\x00\xff\xff\xff\xf0k"s, "k"}},
      {"a broken subnegotiation ends at the next command", {"\xff\xfa\x18xx\xff\xfb\x01k", "k"}},
      {"CR NUL is one Enter", {"a\r\0b"s, "a\rb"}},
      {"CR LF is one Enter", {"a\r\nb", "a\rb"}},
      {"CR alone", {"a\rb", "a\rb"}},
      {"LF alone stays", {"a\nb", "a\nb"}},
      {"a NUL not after CR stays", {"a\0b"s, "a\0b"s}},
      {"SE outside a subnegotiation", {"\xff\xf0m", "m"}},
      {"IAC and a byte below the commands", {"\xff\x41m", "m"}},
  };
  for (const auto& [name, io] : cases) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(name) + (bytewise ? ", a byte at a time" : ""));
      TelnetFilter filter;
      std::string replies;
      EXPECT_EQ(Filter(filter, io.first, bytewise, &replies), io.second);
      EXPECT_EQ(replies, "");  // nothing is answered
    }
  }
}

TEST(TelnetTest, AnEndlessSubnegotiationStaysWithinItsBound) {
  // Megabytes without IAC SE are swallowed, never kept and never keys; the first key after the
  // end comes through.
  TelnetFilter filter;
  std::string data, replies;
  filter.Feed("\xff\xfa\x18", data, replies);
  const std::string junk(1 << 20, 'j');
  for (int i = 0; i < 4; ++i) filter.Feed(junk, data, replies);
  EXPECT_EQ(data, "");
  filter.Feed(
      "\xff\xf0"
      "ok",
      data, replies);
  EXPECT_EQ(data, "ok");
}

// A later telnet server extends the filter through its hooks; this one records what it hears.
class RecordingFilter : public TelnetFilter {
 public:
  std::vector<std::string> heard;

 protected:
  void OnNegotiation(std::uint8_t verb, std::uint8_t option, std::string& replies) override {
    heard.push_back("nego " + std::to_string(verb) + " " + std::to_string(option));
    if (verb == telnet::kDo && option == 1) replies += "\xff\xfb\x01";  // WILL ECHO
  }
  void OnSubnegotiation(std::uint8_t option, std::string_view data, std::string&) override {
    heard.push_back("sub " + std::to_string(option) + " " + std::string(data));
  }
  void OnCommand(std::uint8_t command, std::string&) override {
    heard.push_back("cmd " + std::to_string(command));
  }
};

TEST(TelnetTest, HooksHearWholeCommandsForALaterServer) {
  RecordingFilter filter;
  std::string replies;
  // A long terminal type (40 bytes) is heard whole; 100 bytes are more than any answer we act
  // on, and are not handed on at all.
  const std::string long_type(40, 't');
  const std::string in =
      "\xff\xfd\x01x\xff\xfa\x18\x00"
      "ansi\xff\xf0\xff\xf6\xff\xfa\x18"s +
      std::string(100, 'v') + "\xff\xf0\xff\xfa\x18" + long_type + "\xff\xf0";
  EXPECT_EQ(Filter(filter, in, /*bytewise=*/true, &replies), "x");
  EXPECT_EQ(replies, "\xff\xfb\x01");
  const std::vector<std::string> heard = {"nego 253 1", "sub 24 "s + '\0' + "ansi", "cmd 246",
                                          "sub 24 " + long_type};
  EXPECT_EQ(filter.heard, heard);
}

TEST(TelnetTest, OutputDoublesByte255) {
  EXPECT_EQ(TelnetFilter::EscapeOutput("a\xff"
                                       "b\xff\xff"),
            "a\xff\xff"
            "b\xff\xff\xff\xff");
  EXPECT_EQ(TelnetFilter::EscapeOutput("\x1b[0m"), "\x1b[0m");
}

}  // namespace
}  // namespace quorl
