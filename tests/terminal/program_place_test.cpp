// Where the local program runs: the start folder when it holds pictures or nothing is installed,
// else the user's own folder, made and given the installed pictures it lacks.
#include "terminal/program_place.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/temp_dir.h"

namespace quorl::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary tree in which the start folder is empty and the installed
// folder holds part1.dat to part4.dat. The users path is only named, not created, so a test can
// tell whether ChooseLocalPlace made it. Tests arrange the folders with Put, call Choose once the
// files are in place, then check both the returned LocalPlace and what is on disk.
class LocalPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(start);
    fs::create_directories(installed);
    for (int n = 1; n <= 4; ++n) Put(installed, "part" + std::to_string(n) + ".dat", "installed");
  }
  // Replaces a file that already exists, but does not create the folder, and a failed open goes
  // unreported. The temporary stream closes at the end of the statement, so the bytes are on disk
  // before Choose looks.
  static void Put(const fs::path& folder, const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  LocalPlace Choose(const std::string& installed_folder) const {
    return ChooseLocalPlace(start.string(), installed_folder, users.string());
  }
  TempDir dir;
  // These initialisers call dir.path(), so dir has to stay declared above them: members are
  // initialised in declaration order.
  const fs::path start = dir.path() / "start";
  const fs::path installed = dir.path() / "usr/share/quorl";
  const fs::path users = dir.path() / "home/.local/share/quorl";
};

TEST_F(LocalPlaceTest, AStartFolderWithAnyPictureOrNothingInstalledIsKept) {
  struct Case {
    const char* name;
    std::optional<std::string> picture;  // put into the start folder
    bool installed_complete;
    bool installation;
  };
  const Case cases[] = {
      {"one picture of four", "part3.dat", true, true},
      {"a renamed picture of a killed run, in capitals", "PART2.COM", true, true},
      {"no installation", std::nullopt, true, false},
      {"an installation without all four", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so a picture left by the previous case would otherwise decide
    // this one.
    fs::remove_all(start);
    fs::create_directories(start);
    if (c.picture) Put(start, *c.picture, "mine");
    if (!c.installed_complete) fs::remove(installed / "part4.dat");
    const LocalPlace place = Choose(c.installation ? installed.string() : std::string());
    EXPECT_EQ(place.folder, start.string());
    EXPECT_FALSE(place.users);
    EXPECT_EQ(place.error, "");
    // Keeping the start folder must leave no trace in the home. Nothing removes users between
    // cases, so a folder made by one case would fail the later ones as well.
    EXPECT_FALSE(fs::exists(users));
    // Restores the picture that an incomplete case removed, so the next case starts from all four
    // again.
    Put(installed, "part4.dat", "installed");
  }
}

TEST_F(LocalPlaceTest, AnEmptyStartFolderRunsInTheUsersFolderMadeWithTheInstalledPictures) {
  const LocalPlace place = Choose(installed.string());
  EXPECT_EQ(place.folder, users.string());
  EXPECT_TRUE(place.users);
  EXPECT_EQ(place.error, "");
  // Checks quorl, share and .local, none of which SetUp makes. The comparison is exact: any group
  // or other permission bit fails it.
  for (const fs::path& made : {users, users.parent_path(), users.parent_path().parent_path()})
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(dir.Read("home/.local/share/quorl/part" + std::to_string(n) + ".dat"), "installed");
  EXPECT_EQ(std::distance(fs::directory_iterator(users), {}), 4) << "no copy left half-way";
}

// The user's folder is theirs from then on: a picture redrawn there, or renamed by a run that
// was killed, stays; only the missing ones are copied again.
TEST_F(LocalPlaceTest, TheUsersOwnPicturesAreKeptAndOnlyMissingOnesCopied) {
  fs::create_directories(users);
  // In this setup part1.com stands in for part1.dat and Part2.DAT for part2.dat, so of the four
  // only part3.dat and part4.dat are missing.
  Put(users, "part1.com", "left by a killed run");
  Put(users, "Part2.DAT", "redrawn");
  Put(users, "Mine.app", "an application");
  const LocalPlace place = Choose(installed.string());
  ASSERT_TRUE(place.users) << place.error;
  EXPECT_EQ(dir.Read("home/.local/share/quorl/part1.com"), "left by a killed run");
  EXPECT_FALSE(fs::exists(users / "part1.dat"));
  EXPECT_EQ(dir.Read("home/.local/share/quorl/Part2.DAT"), "redrawn");
  EXPECT_FALSE(fs::exists(users / "part2.dat"));
  EXPECT_EQ(dir.Read("home/.local/share/quorl/part3.dat"), "installed");
  EXPECT_EQ(dir.Read("home/.local/share/quorl/Mine.app"), "an application");
}

TEST_F(LocalPlaceTest, AUsersFolderThatCannotBeMadeKeepsTheStartFolderAndSaysWhy) {
  // Creates home/.local and then a plain file named share in it, so home/.local/share/quorl cannot
  // be made. Unlike removed permissions, this also stops a test run as root.
  fs::create_directories(users.parent_path().parent_path());
  Put(users.parent_path().parent_path(), "share", "a file where a folder should be");
  const LocalPlace place = Choose(installed.string());
  EXPECT_EQ(place.folder, start.string());
  EXPECT_FALSE(place.users);
  EXPECT_NE(place.error.find("cannot make " + users.string()), std::string::npos) << place.error;
}

TEST(UsersDataFolderTest, XdgDataHomeWhenAbsoluteElseTheHomesLocalShare) {
  const char* old_data = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  // The values are copied because setenv may invalidate what getenv returned. Afterwards the old
  // pointers serve only as null checks, which tell an unset variable from an empty one.
  const std::string saved_data = old_data ? old_data : "", saved_home = old_home ? old_home : "";
  setenv("HOME", "/home/sysop", 1);
  setenv("XDG_DATA_HOME", "/data/sysop", 1);
  EXPECT_EQ(UsersDataFolder(), "/data/sysop/quorl");
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: to be ignored
  EXPECT_EQ(UsersDataFolder(), "/home/sysop/.local/share/quorl");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(UsersDataFolder(), "/home/sysop/.local/share/quorl");
  // The checks above are EXPECT, not ASSERT, so a failure still reaches this restore and later
  // tests in the process see the original environment.
  old_data ? setenv("XDG_DATA_HOME", saved_data.c_str(), 1) : unsetenv("XDG_DATA_HOME");
  old_home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace quorl::test
