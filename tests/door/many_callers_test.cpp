// Twenty callers at once in one door folder, as a busy board has them: each in a node folder of
// its own (two of them on a node that is already taken), each saving an application, several
// of them under the same name, and some killed while they save. Afterwards every record is one
// caller's whole record, nothing is mixed, and nothing is left over.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <random>
#include <set>

#include "door/door_options.h"
#include "door/fake_board.h"
#include "support/fake_host.h"

namespace quorl::test {
namespace {

constexpr int kCallers = 20;
constexpr int kNames = 5;

struct Caller {
  std::unique_ptr<FakeCaller> door;
  std::string name;
  std::string keys;
  std::string record;  // the file it saves
  bool killed = false;
};

std::string RecordFor(const std::vector<std::string>& answers, bool first_marked) {
  std::string file;
  auto line = [&file](const std::string& text) { file += text + "\r\n"; };
  for (const std::string& a : answers) line(a);
  for (int m = 0; m < 7; ++m) line(m == 0 && first_marked ? "yes" : "");
  line("n");
  for (int a = 0; a < 6; ++a) line("");
  return file;
}

TEST(ManyCallersTest, TwentySessionsSaveWholeRecordsAndLeaveNothingBehind) {
  DoorFolder folder;
  std::mt19937 random(2026);
  std::vector<Caller> callers(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    Caller& c = callers[static_cast<std::size_t>(i)];
    // Callers 19 and 20 are given nodes 1 and 2 again, as a misconfigured board would.
    const int node = i < 18 ? i + 1 : i - 17;
    const std::string drop = "drop" + std::to_string(i + 1);
    std::filesystem::create_directory(folder.path() / drop);
    folder.Write(drop + "/DOOR32.SYS", Door32Sys(2, kDoorSocketFd, "Caller", 60, node));
    c.name = "Rec" + std::to_string(i % kNames);
    // Records under one name differ in length, so that a mix of two would show.
    const std::vector<std::string> answers = {c.name, std::string(1 + i, 'g'), "17",
                                              "board " + std::to_string(i * 7919)};
    c.keys = "6\r" + answers[0] + "\r" + answers[1] + "\r17\r" + answers[3] + "\r \rn\ry\r";
    c.record = RecordFor(answers, true);
    c.killed = i % 4 == 3;
    c.door = std::make_unique<FakeCaller>(FakeCaller::Options{
        .folder = folder.path(), .args = {"--door", drop}, .via = FakeCaller::Via::kSocket});
  }
  const Grid menu = ConsoleGridAfter("");
  for (Caller& c : callers)
    ASSERT_TRUE(c.door->PumpUntil([&] { return c.door->Screen().Screen() == menu; }, 30000))
        << GridPicture(c.door->Screen().Screen());

  std::vector<std::size_t> typed_at;
  for (Caller& c : callers) {
    typed_at.push_back(c.door->Received().size());
    c.door->Type(c.keys);
  }
  std::uniform_int_distribution<int> delay_us(0, 30000);
  for (Caller& c : callers) {
    if (!c.killed) continue;
    usleep(static_cast<useconds_t>(delay_us(random)));
    c.door->Signal(SIGKILL);
  }
  for (std::size_t i = 0; i < callers.size(); ++i) {
    Caller& c = callers[i];
    if (c.killed) {
      EXPECT_EQ(c.door->WaitExit(10000), 128 + SIGKILL);
      continue;
    }
    // Page one's picture and then the menu's again, once the record is saved (the two pictures
    // are kilobytes); then the caller hangs up.
    ASSERT_TRUE(c.door->PumpUntil(
        [&] { return c.door->Received().size() > typed_at[i] + 4000 && c.door->Screen().Screen() == menu; },
        30000))
        << GridPicture(c.door->Screen().Screen());
    c.door->HangUp();
    EXPECT_EQ(c.door->WaitExit(10000), kDoorHungUpStatus);
  }

  std::set<std::string> node_folders;
  for (const std::string& file : folder.Files()) {
    SCOPED_TRACE(file);
    if (file.starts_with("drop") || file.starts_with("part")) continue;
    if (file.starts_with("applications/")) {
      // A record of this name, whole, exactly as one of its callers saved it.
      const std::string name = file.substr(13);
      ASSERT_TRUE(name.ends_with(".app"));
      const std::string text = folder.Read(file);
      bool one_of_them = false;
      for (const Caller& c : callers) one_of_them |= c.name + ".app" == name && c.record == text;
      EXPECT_TRUE(one_of_them) << text;
      continue;
    }
    ASSERT_TRUE(file.starts_with("nodes/"));
    const std::string node = file.substr(6, file.find('/', 6) - 6);
    node_folders.insert(node);
    const std::string entry = file.substr(7 + node.size());
    const bool picture = entry.size() == 9 && entry.starts_with("part") &&
                         (entry.ends_with(".dat") || entry.ends_with(".com"));
    EXPECT_TRUE(picture || entry == "session.lock");
  }
  // Every name that a caller saved without being killed is there.
  for (const Caller& c : callers) {
    if (c.killed) continue;
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "applications" / (c.name + ".app")))
        << c.name;
  }
  std::set<std::string> expected_folders = {"1-2", "2-2"};
  for (int n = 1; n <= 18; ++n) expected_folders.insert(std::to_string(n));
  EXPECT_EQ(node_folders, expected_folders);
}

}  // namespace
}  // namespace quorl::test
