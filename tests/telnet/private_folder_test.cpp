// The sweep of the listener's private folders: the parent is shared (/tmp, sticky), so an old
// folder of our name is ours to remove only when we own it.
#include "telnet/private_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "support/file_age.h"
#include "support/temp_dir.h"

namespace quorl::telnet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PrivateFolderTest, TheSweepLeavesAnotherUsersOldFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user's";
  test::TempDir parent;
  const fs::path ours = parent.path() / "quorl-telnetd.ours01";
  const fs::path theirs = parent.path() / "quorl-telnetd.their1";
  for (const fs::path& folder : {ours, theirs}) {
    fs::create_directory(folder);
    parent.Write(fs::relative(folder / "BBSDEV.DRP", parent.path()).string(), "1\r\n");
  }
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((theirs / "BBSDEV.DRP").c_str(), 65534, 65534), 0);
  for (const fs::path& folder : {ours, theirs}) ASSERT_TRUE(test::SetAge(folder, 3h));

  SweepPrivateFolders(parent.path().string(), std::time(nullptr), 60);
  EXPECT_FALSE(fs::exists(ours)) << "an old folder of ours, no longer locked";
  EXPECT_TRUE(fs::exists(theirs / "BBSDEV.DRP")) << "another user's";
}

}  // namespace
}  // namespace quorl::telnet
