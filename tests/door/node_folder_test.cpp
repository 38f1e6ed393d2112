// Node folders: each session its own, with fresh copies of the door's pictures; a second session
// on the same node gets a folder of its own; the door's own pictures are only read.
#include "door/node_folder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

class NodeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 4; ++n)
      dir.Write("part" + std::to_string(n) + ".dat", "picture " + std::to_string(n));
  }
  NodeFolder Claim(int node) {
    auto result = ClaimNodeFolder(dir.path().string(), node);
    if (auto* error = std::get_if<std::string>(&result)) {
      ADD_FAILURE() << *error;
      return {};
    }
    return std::get<NodeFolder>(result);
  }
  test::TempDir dir;
};

TEST_F(NodeFolderTest, ASessionGetsItsFolderWithFreshPictures) {
  fs::create_directories(dir.path() / "nodes/3");
  // What a session that was killed left behind: renamed pictures, one in another case.
  dir.Write("nodes/3/part1.com", "old");
  dir.Write("nodes/3/PART2.DAT", "old");
  const NodeFolder folder = Claim(3);
  EXPECT_EQ(folder.name, "3");
  EXPECT_EQ(folder.path, (dir.path() / "nodes/3").string());
  EXPECT_GE(folder.lock_fd, 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"part1.dat", "part2.dat", "part3.dat", "part4.dat",
                                             "session.lock"}));
  EXPECT_EQ(dir.Read("nodes/3/part2.dat"), "picture 2");
  EXPECT_EQ(dir.Read("part1.dat"), "picture 1");  // the door's own stay where they are
  close(folder.lock_fd);
}

TEST_F(NodeFolderTest, TwoSessionsOnOneNodeNeverShareAFolder) {
  const NodeFolder first = Claim(7);
  const NodeFolder second = Claim(7);
  const NodeFolder third = Claim(7);
  EXPECT_EQ(first.name, "7");
  EXPECT_EQ(second.name, "7-2");
  EXPECT_EQ(third.name, "7-3");
  // Another process sees the same: the lock is the kernel's, not this process's memory.
  const pid_t child = fork();
  if (child == 0) {
    auto result = ClaimNodeFolder(dir.path().string(), 7);
    _exit(std::holds_alternative<NodeFolder>(result) && std::get<NodeFolder>(result).name == "7-4"
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A session that ends lets its folder go.
  close(second.lock_fd);
  const NodeFolder again = Claim(7);
  EXPECT_EQ(again.name, "7-2");
  for (int fd : {first.lock_fd, third.lock_fd, again.lock_fd}) close(fd);
}

TEST_F(NodeFolderTest, AMissingPictureOrAFileInTheWayIsNamed) {
  fs::remove(dir.path() / "part3.dat");
  auto missing = ClaimNodeFolder(dir.path().string(), 1);
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing),
            "the door's folder " + dir.path().string() + " has no part3.dat");

  dir.Write("part3.COM", "renamed by a local run");  // a .com counts when there is no .dat
  EXPECT_EQ(Claim(1).name, "1");

  // The installation's pictures stand in for those the door's folder lacks; its own win.
  fs::remove(dir.path() / "part3.COM");
  fs::remove(dir.path() / "part1.dat");
  const fs::path installed = dir.path() / "share";
  fs::create_directories(installed);
  for (int n = 1; n <= 4; ++n)
    dir.Write("share/part" + std::to_string(n) + ".dat", "installed " + std::to_string(n));
  auto taken = ClaimNodeFolder(dir.path().string(), 2, installed.string());
  ASSERT_TRUE(std::holds_alternative<NodeFolder>(taken));
  EXPECT_EQ(dir.Read("nodes/2/part1.dat"), "installed 1");
  EXPECT_EQ(dir.Read("nodes/2/part2.dat"), "picture 2");
  EXPECT_EQ(dir.Read("nodes/2/part3.dat"), "installed 3");
  close(std::get<NodeFolder>(taken).lock_fd);
  fs::remove(installed / "part3.dat");
  auto neither = ClaimNodeFolder(dir.path().string(), 4, installed.string());
  ASSERT_TRUE(std::holds_alternative<std::string>(neither));
  EXPECT_EQ(std::get<std::string>(neither), "the door's folder " + dir.path().string() +
                                                " has no part3.dat, nor has " + installed.string());

  test::TempDir other;
  other.Write("nodes", "a file");
  auto blocked = ClaimNodeFolder(other.path().string(), 1);
  ASSERT_TRUE(std::holds_alternative<std::string>(blocked));
  EXPECT_EQ(std::get<std::string>(blocked),
            (other.path() / "nodes").string() + " is in the way: it is not a folder");
}

}  // namespace
}  // namespace quorl
