// The door's command line: each row a command line and what it gives, or the start of the one
// line that says what is wrong with it.
#include "door/door_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace quorl {
namespace {

using namespace std::chrono_literals;

// Splits on whitespace only, so no word can be empty or hold a space, and an empty line gives an
// empty list. The views returned point into `store`, which has to outlive them; the next call with
// the same `store` leaves the earlier views dangling.
std::vector<std::string_view> Words(const std::string& line, std::vector<std::string>& store) {
  std::istringstream in(line);
  store.clear();
  for (std::string word; in >> word;) store.push_back(word);
  // The views are made after the last push_back, because growing the vector moves the strings and
  // could leave views of them pointing at old memory.
  return {store.begin(), store.end()};
}

struct Good {
  std::string line;
  DoorOptions::Action action;
  std::optional<std::string> path;
  // Empty means the option was not given, which is different from 0: `--socket=0` has to come back
  // as descriptor 0.
  std::optional<int> socket, node;
  bool utf8, telnet;
  // Milliseconds hold the fractions of a minute the option accepts: 0.5 is 30 s and .05 is 3 s.
  // Rows without --idle expect 5 minutes.
  std::chrono::milliseconds idle;
};

TEST(DoorOptionsTest, GoodCommandLines) {
  using A = DoorOptions::Action;
  // The rows cover values given as the next word and after '=', in differing order. In `--door d
  // --version` the action becomes kVersion while the path "d" is still kept. 1440 minutes is the
  // largest idle limit taken; 1441 is among the bad lines further down.
  const Good cases[] = {
      {"--door /bbs/node1/door32.sys",
       A::kDoor,
       "/bbs/node1/door32.sys",
       {},
       {},
       false,
       false,
       5min},
      {"--door", A::kDoor, {}, {}, {}, false, false, 5min},  // BBSDEV_DRP names the file
      {"--door --node 3", A::kDoor, {}, {}, 3, false, false, 5min},
      {"--door d --socket 7 --node 2 --utf8 --telnet --idle 10", A::kDoor, "d", 7, 2, true, true,
       10min},
      {"--node=4 --door=x --socket=0", A::kDoor, "x", 0, 4, false, false, 5min},
      {"--door d --idle 0.5", A::kDoor, "d", {}, {}, false, false, 30s},
      {"--door d --idle .05", A::kDoor, "d", {}, {}, false, false, 3s},
      {"--door d --idle 1440", A::kDoor, "d", {}, {}, false, false, 1440min},
      {"--help", A::kHelp, {}, {}, {}, false, false, 5min},
      {"--version", A::kVersion, {}, {}, {}, false, false, 5min},
      {"--door d --version", A::kVersion, "d", {}, {}, false, false, 5min},
      // The program on its own terminal, with the option it shares with the door.
      {"--on-save /x/notify", A::kLocal, {}, {}, {}, false, false, 5min},
      {"--door d --on-save notify --on-save-limit 5", A::kDoor, "d", {}, {}, false, false, 5min},
  };
  std::vector<std::string> store;
  // `store` is refilled on each pass, so a result is checked in full before the next line is
  // split.
  for (const Good& c : cases) {
    SCOPED_TRACE(c.line);
    const auto result = ParseDoorOptions(Words(c.line, store));
    // This has to be an ASSERT: std::get below would throw on an error result. The message after
    // it is evaluated only when the check fails, when the variant holds the OptionsError.
    ASSERT_TRUE(std::holds_alternative<DoorOptions>(result))
        << std::get<OptionsError>(result).message;
    const DoorOptions& o = std::get<DoorOptions>(result);
    EXPECT_EQ(o.action, c.action);
    // Optionals are compared whole: two empty ones are equal, and an empty one never equals a
    // value, not even 0.
    EXPECT_EQ(o.drop_path, c.path);
    EXPECT_EQ(o.socket, c.socket);
    EXPECT_EQ(o.node, c.node);
    EXPECT_EQ(o.utf8, c.utf8);
    EXPECT_EQ(o.telnet, c.telnet);
    EXPECT_EQ(o.idle_limit, c.idle);
  }
  // Good has no column for the save hook, so the table shows only that such a line parses; its
  // values are checked here.
  const auto hooked = ParseDoorOptions(Words("--door d --on-save notify --on-save-limit 5", store));
  EXPECT_EQ(std::get<DoorOptions>(hooked).on_save, "notify");
  EXPECT_EQ(std::get<DoorOptions>(hooked).on_save_limit, 5s);
  // --deliver-pending is an action of its own and works without --door, but it does need
  // --on-save, as the bad lines show.
  const auto deliver =
      ParseDoorOptions(Words("--deliver-pending /srv/q --on-save notify --on-save-limit 9", store));
  EXPECT_EQ(std::get<DoorOptions>(deliver).action, DoorOptions::Action::kDeliverPending);
  EXPECT_EQ(std::get<DoorOptions>(deliver).deliver_folder, "/srv/q");
  EXPECT_EQ(std::get<DoorOptions>(deliver).on_save_limit, 9s);
  // With no hook options the program is empty, the limit is still 60 s, and `size` is unset rather
  // than 0x0.
  const auto plain = ParseDoorOptions(Words("--door d", store));
  EXPECT_EQ(std::get<DoorOptions>(plain).on_save, "");
  EXPECT_EQ(std::get<DoorOptions>(plain).on_save_limit, 60s);
  EXPECT_FALSE(std::get<DoorOptions>(plain).size);
}

// ENiGMA½ passes "{termWidth}x{termHeight}" as one argument; 0 stands for a side it does not know.
TEST(DoorOptionsTest, TheSizeIsColumnsByRows) {
  // Either case of 'x' separates the sides. Each side runs from 0 to 1000, so 1000x1 passes and
  // 1001x25 does not. A template the board left unfilled is refused like any other text.
  const std::pair<std::string, std::optional<ScreenSize>> cases[] = {
      {"80x24", ScreenSize{80, 24}},
      {"132X50", ScreenSize{132, 50}},
      {"0x0", ScreenSize{0, 0}},
      {"1000x1", ScreenSize{1000, 1}},
      {"80x", std::nullopt},
      {"x25", std::nullopt},
      {"80*25", std::nullopt},
      {"80x25x1", std::nullopt},
      {"-80x25", std::nullopt},
      {"1001x25", std::nullopt},
      {"", std::nullopt},
      {"{termWidth}x{termHeight}", std::nullopt},
  };
  for (const auto& [text, size] : cases) EXPECT_EQ(ParseScreenSize(text), size) << text;
  std::vector<std::string> store;
  const auto given = ParseDoorOptions(Words("--door d --size 80x24", store));
  ASSERT_TRUE(std::holds_alternative<DoorOptions>(given));
  // The parentheses around ScreenSize are needed: without them the preprocessor would take the
  // comma inside the braces as separating macro arguments.
  EXPECT_EQ(std::get<DoorOptions>(given).size, (ScreenSize{80, 24}));
}

TEST(DoorOptionsTest, BadCommandLinesSayWhatIsWrong) {
  // The second string is only the start of the expected message. Several rows sit just outside a
  // range: node 0 and 65536, idle 0 and 1441, save limit 0 and 3601. In `--socket -1` the word
  // after the option is taken as its value despite the dash, so the complaint is about the number
  // and not about an unknown option.
  const std::pair<std::string, std::string> cases[] = {
      {"--dor x", "unknown option '--dor'"},
      {"-d x", "unknown option '-d'"},
      {"--door x stray", "unexpected argument 'stray'"},
      {"--node 3", "--node needs --door"},
      {"--utf8", "--utf8 needs --door"},
      {"", "no --door"},
      {"--door x --socket", "--socket needs a number"},
      {"--door x --socket -1", "--socket: '-1' is not a descriptor number"},
      {"--door x --socket 3x", "--socket: '3x' is not a descriptor number"},
      {"--door x --node 0", "--node: '0' is not a node number"},
      {"--door x --node 65536", "--node: '65536' is not a node number"},
      {"--door x --node ../../etc", "--node: '../../etc' is not a node number"},
      {"--door x --idle 0", "--idle: '0' is not a number of minutes"},
      {"--door x --idle -5", "--idle: '-5' is not a number of minutes"},
      {"--door x --idle 1441", "--idle: '1441' is not a number of minutes"},
      {"--door x --idle 1e3", "--idle: '1e3' is not a number of minutes"},
      {"--door x --idle 1.2.3", "--idle: '1.2.3' is not a number of minutes"},
      {"--door x --idle", "--idle needs a number of minutes"},
      {"--door x --node 1 --node 2", "--node is given twice"},
      {"--door x --door y", "--door is given twice"},
      {"--door x --utf8 --utf8", "--utf8 is given twice"},
      {"--door x --telnet=yes", "--telnet takes no value"},
      {"--door=", "--door= needs a drop file path"},
      {"--door x --on-save", "--on-save needs a program"},
      {"--door x --on-save=", "--on-save needs a program"},
      {"--on-save-limit 5", "--on-save-limit needs --on-save"},
      {"--door x --on-save-limit 5", "--on-save-limit needs --on-save"},
      {"--door x --on-save y --on-save-limit 0", "--on-save-limit needs a number of seconds"},
      {"--door x --on-save y --on-save-limit 3601", "--on-save-limit needs a number of seconds"},
      {"--on-save y --node 2", "--node needs --door"},
      {"--deliver-pending", "--deliver-pending needs a folder"},
      {"--deliver-pending f", "--deliver-pending needs --on-save"},
      {"--deliver-pending f --door x --on-save y", "--deliver-pending and --door are two things"},
      {"--deliver-pending f --on-save y --node 2", "--node means nothing with --deliver-pending"},
      {"--door x --size 80", "--size: '80' is not COLSxROWS"},
      {"--door x --size", "--size needs the caller's screen"},
      {"--door x --size 80x24 --size 80x25", "--size is given twice"},
      {"--size 80x24", "--size needs --door"},
  };
  std::vector<std::string> store;
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line);
    const auto result = ParseDoorOptions(Words(line, store));
    ASSERT_TRUE(std::holds_alternative<OptionsError>(result));
    const std::string& got = std::get<OptionsError>(result).message;
    // If the message is shorter than expected, substr returns what there is, so the comparison
    // fails without throwing. The full text is printed on a mismatch.
    EXPECT_EQ(got.substr(0, message.size()), message) << got;
    // Not even a trailing newline is allowed in the message.
    EXPECT_EQ(got.find('\n'), std::string::npos);
  }
}

TEST(DoorOptionsTest, TheUsageNamesEveryOption) {
  const std::string usage = DoorUsage();
  // Besides options, the list holds the environment variable that can name the drop file, the
  // upper bound of the save limit (3601 is refused above) and the manual page.
  for (const char* option : {"--door", "--socket", "--node", "--size", "--utf8", "--idle",
                             "--telnet", "--help", "--version", "BBSDEV_DRP", "--on-save",
                             "--on-save-limit", "at most 3600", "--deliver-pending", "quorl(1)"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace quorl
