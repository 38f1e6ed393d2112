// A save never loses the file it replaces and never writes outside the drive: the new contents
// take the old file's place only at the close, whole; a failure or a kill on the way leaves the
// old file and nothing else; a symbolic link is never followed; the drive's root is the folder it
// was opened as, wherever that folder goes.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "files_test_support.h"

namespace quorl {
namespace {

using test::Entries;
using test::FailureInChild;
using test::FilesTest;
using test::KindName;
using test::ReadHostFile;
using test::SaveKind;
using test::ScopedSaveKind;
using test::SmallDisk;
using test::WriteHostFile;

constexpr SaveKind kBothKinds[] = {SaveKind::kUnnamed, SaveKind::kNamed};
const std::string kOldRecord = "the old record, which must survive\r\n";

// Eighteen lines of `width` bytes, as a record of long answers.
std::string WriteRecord(FileService& files, std::size_t width) {
  std::string written;
  for (int line = 0; line < 18; ++line) {
    const std::string text(width, static_cast<char>('a' + line));
    files.WriteLine(200, text);
    written += text + "\r\n";
  }
  return written;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A folder outside the drive, for what a link points to.
class OutsideFolder {
 public:
  OutsideFolder() {
    char pattern[] = "/tmp/quorl-outside-XXXXXX";
    if (mkdtemp(pattern) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~OutsideFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST_F(FilesTest, AReplacedFileHoldsExactlyTheNewLinesAndKeepsItsNameAndMode) {
  const mode_t old_umask = umask(022);
  for (SaveKind kind : kBothKinds) {
    ScopedSaveKind scoped(kind);
    for (mode_t mode : {0640, 0600, 0755, 0604}) {
      WriteHostFile(drive.Path("Rec.APP"), std::string(5000, 'o'));
      chmod(drive.Path("Rec.APP").c_str(), mode);
      files.OpenForOutput("rec.app", 200);
      const std::string written = WriteRecord(files, 100);  // several buffers flushed
      // The new contents wait beside the old file; a temporary name, if any, is hidden.
      EXPECT_EQ(ReadHostFile(drive.Path("Rec.APP")), std::string(5000, 'o')) << KindName(kind);
      for (const std::string& name : Entries(drive.Root()))
        EXPECT_TRUE(name == "Rec.APP" || name.starts_with(".")) << name;
      files.CloseFile(200);
      EXPECT_EQ(ReadHostFile(drive.Path("Rec.APP")), written) << KindName(kind);
      EXPECT_EQ(Entries(drive.Root()), (std::set<std::string>{"Rec.APP"})) << KindName(kind);
      EXPECT_EQ(ModeOf(drive.Path("Rec.APP")), S_IFREG | mode)
          << KindName(kind) << std::oct << " " << mode;
      unlink(drive.Path("Rec.APP").c_str());
    }
    // A new file: 0666 less the umask, in the case it was given.
    files.OpenForOutput("New.App", 1);
    files.WriteLine(1, "new");
    files.CloseFile(1);
    EXPECT_EQ(ModeOf(drive.Path("New.App")), S_IFREG | 0644) << KindName(kind);
    EXPECT_EQ(Entries(drive.Root()), (std::set<std::string>{"New.App"})) << KindName(kind);
    unlink(drive.Path("New.App").c_str());
  }
  umask(old_umask);
}

TEST_F(FilesTest, AFailedSaveKeepsTheOldFileWholeAndLeavesNothingElse) {
  // Where the disk fills up decides where the failure surfaces: at the line that fills the buffer
  // or at the close. Either way the old file stays as it was.
  struct Case {
    const char* what;
    std::size_t capacity;
    std::size_t width;
  } cases[] = {
      {"full at a flush", 100, 300},
      {"full at the close", 700, 50},
      {"no room at all", 0, 10},
  };
  for (SaveKind kind : kBothKinds) {
    ScopedSaveKind scoped(kind);
    for (const Case& c : cases) {
      WriteHostFile(drive.Path("rec.app"), kOldRecord);
      {
        SmallDisk disk(c.capacity);
        EXPECT_EQ(FailureOf([&] {
                    files.OpenForOutput("rec.app", 200);
                    WriteRecord(files, c.width);
                    files.CloseFile(200);
                  }),
                  61)
            << c.what << ", " << KindName(kind);
      }
      EXPECT_EQ(ReadHostFile(drive.Path("rec.app")), kOldRecord)
          << c.what << ", " << KindName(kind);
      EXPECT_EQ(Entries(drive.Root()), (std::set<std::string>{"rec.app"}))
          << c.what << ", " << KindName(kind);
    }
  }
}

TEST_F(FilesTest, AFileSizeLimitIsDiskFullAndKeepsTheOldFile) {
  // With SIGXFSZ ignored a write beyond the limit fails with EFBIG, or is cut short at the limit.
  for (SaveKind kind : kBothKinds) {
    ScopedSaveKind scoped(kind);
    for (rlim_t limit : {0, 100, 1000}) {
      WriteHostFile(drive.Path("REC.APP"), kOldRecord);
      const int failure = FailureInChild([limit](FileService& f) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(251);
        f.OpenForOutput("rec.app", 200);
        WriteRecord(f, 100);
        f.CloseFile(200);
      });
      EXPECT_EQ(failure, 61) << "limit " << limit << ", " << KindName(kind);
      EXPECT_EQ(ReadHostFile(drive.Path("REC.APP")), kOldRecord) << limit << ", " << KindName(kind);
      EXPECT_EQ(Entries(drive.Root()), (std::set<std::string>{"REC.APP"})) << KindName(kind);
    }
  }
}

TEST_F(FilesTest, AKillDuringASaveLeavesTheOldFileAndNothingElse) {
  // An unnamed file goes with the process. A temporary name is removed by the cleanup the signal
  // handlers call before the process ends.
  for (SaveKind kind : kBothKinds) {
    ScopedSaveKind scoped(kind);
    WriteHostFile(drive.Path("rec.app"), kOldRecord);
    const std::string root = drive.Root();
    const int status = FailureInChild([&](FileService& f) {
      f.OpenForOutput("rec.app", 200);
      WriteRecord(f, 100);
      const std::size_t entries = Entries(root).size();
      if (entries != (kind == SaveKind::kNamed ? 2u : 1u)) _exit(100 + static_cast<int>(entries));
      RemovePendingTemporaryFiles();
      raise(SIGKILL);
    });
    EXPECT_EQ(status, 128 + SIGKILL) << KindName(kind);
    EXPECT_EQ(ReadHostFile(drive.Path("rec.app")), kOldRecord) << KindName(kind);
    EXPECT_EQ(Entries(drive.Root()), (std::set<std::string>{"rec.app"})) << KindName(kind);
  }
}

// A kill between naming the finished save and renaming it over the old file is the one moment
// that leaves a file behind: whole, under its temporary name. The next start sweeps it once it
// is older than any save or session could be, and only such files of ours.
TEST_F(FilesTest, AKillBetweenLinkAndRenameLeavesAFileTheNextStartSweeps) {
  std::string record;
  for (int line = 0; line < 18; ++line)
    record += std::string(10, static_cast<char>('a' + line)) + "\r\n";
  for (SaveKind kind : kBothKinds) {
    SCOPED_TRACE(KindName(kind));
    ScopedSaveKind scoped(kind);
    WriteHostFile(drive.Path("rec.app"), kOldRecord);
    const int status = FailureInChild([&](FileService& f) {
      RenameIntoPlace() = [](int, const char*, int, const char*) -> int {
        raise(SIGKILL);
        return -1;
      };
      f.OpenForOutput("rec.app", 200);
      WriteRecord(f, 10);
      f.CloseFile(200);
    });
    EXPECT_EQ(status, 128 + SIGKILL);
    std::set<std::string> entries = Entries(drive.Root());
    ASSERT_EQ(entries.size(), 2u);
    entries.erase("rec.app");
    const std::string leftover = *entries.begin();
    ASSERT_TRUE(leftover.starts_with(".quorl-save-")) << leftover;
    EXPECT_EQ(ReadHostFile(drive.Path(leftover)), record);
    EXPECT_EQ(ReadHostFile(drive.Path("rec.app")), kOldRecord);

    // Beside it: a file of another user and a file of another name, both just as old.
    const std::string foreign = ".quorl-save-000000000000", other = ".quorl-save-x";
    WriteHostFile(drive.Path(foreign), "theirs");
    WriteHostFile(drive.Path(other), "not a save of ours");
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(drive.Path(foreign).c_str(), 65534, 65534), 0);
    }

    const int folder = open(drive.Root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::time_t now = std::time(nullptr);
    SweepLeftoverSaves(folder, now);  // young: a save of another session may be running
    EXPECT_EQ(Entries(drive.Root()).count(leftover), 1u);
    SweepLeftoverSaves(folder, now + kLeftoverAge + 60);
    close(folder);
    std::set<std::string> kept = {"rec.app", other};
    if (root) kept.insert(foreign);
    EXPECT_EQ(Entries(drive.Root()), kept);
    for (const std::string& name : {foreign, other}) std::filesystem::remove(drive.Path(name));
  }
}

TEST_F(FilesTest, ALinkNamedLikeTheFileIsReplacedAndWhereItPointsIsUntouched) {
  OutsideFolder outside;
  WriteHostFile(outside.Path("target"), "outside\r\n");
  struct Case {
    std::string link;  // the link's name in the drive, found ignoring case
    std::string points_to;
  } cases[] = {
      {"rec.app", outside.Path("target")},
      {"Rec.APP", outside.Path("missing")},
      {"rec.app", "/dev/full"},
      {"rec.app", "rec.app"},  // a loop
  };
  for (SaveKind kind : kBothKinds) {
    ScopedSaveKind scoped(kind);
    for (const Case& c : cases) {
      ASSERT_EQ(symlink(c.points_to.c_str(), drive.Path(c.link).c_str()), 0);
      files.OpenForOutput("REC.APP", 200);
      files.WriteLine(200, "the record");
      files.CloseFile(200);
      EXPECT_TRUE(S_ISREG(ModeOf(drive.Path(c.link)))) << c.points_to << ", " << KindName(kind);
      EXPECT_EQ(ReadHostFile(drive.Path(c.link)), "the record\r\n") << c.points_to;
      EXPECT_EQ(Entries(drive.Root()), (std::set<std::string>{c.link})) << c.points_to;
      unlink(drive.Path(c.link).c_str());
    }
  }
  EXPECT_EQ(ReadHostFile(outside.Path("target")), "outside\r\n");
  EXPECT_FALSE(std::filesystem::exists(outside.Path("missing")));
}

TEST_F(FilesTest, ALinkNamedLikeAFolderIsNoFolder) {
  OutsideFolder outside;
  mkdir(drive.Path("Real").c_str(), 0777);
  ASSERT_EQ(symlink(outside.Path("").c_str(), drive.Path("away").c_str()), 0);
  ASSERT_EQ(symlink("Real", drive.Path("inside").c_str()), 0);
  for (std::string_view name :
       {"away\\rec.app", "AWAY\\REC.APP", "inside\\rec.app", "real\\..\\away\\rec.app"})
    EXPECT_EQ(FailureOf([&] { files.OpenForOutput(name, 200); }), 76) << name;
  EXPECT_TRUE(Entries(outside.Path("")).empty());
  EXPECT_TRUE(Entries(drive.Path("Real")).empty());
  // The real folder still takes a record, found whatever its case, and replaced in it.
  WriteHostFile(drive.Path("Real/Rec.App"), kOldRecord);
  files.OpenForOutput("REAL\\rec.app", 200);
  files.WriteLine(200, "in the folder");
  files.CloseFile(200);
  EXPECT_EQ(Entries(drive.Path("Real")), (std::set<std::string>{"Rec.App"}));
  EXPECT_EQ(ReadHostFile(drive.Path("Real/Rec.App")), "in the folder\r\n");
}

TEST_F(FilesTest, TheRootStaysTheFolderItWasOpenedAsWhereverThatFolderGoes) {
  // Away from the folder, so that only the held root can still find it.
  ASSERT_EQ(chdir("/"), 0);
  const std::string moved = drive.Root() + "-moved";
  files.OpenForOutput("before.app", 1);
  files.WriteLine(1, "opened before the move");
  ASSERT_EQ(rename(drive.Root().c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkdir(drive.Root().c_str(), 0700), 0);  // a new folder under the old name
  files.OpenForOutput("after.app", 2);
  files.WriteLine(2, "opened after the move");
  files.CloseAll();
  EXPECT_TRUE(Entries(drive.Root()).empty());
  EXPECT_EQ(Entries(moved), (std::set<std::string>{"before.app", "after.app"}));
  EXPECT_EQ(ReadHostFile(moved + "/after.app"), "opened after the move\r\n");
  std::filesystem::remove_all(moved);
}

TEST_F(FilesTest, TheRootMayBeAFolderThatIsNotTheCurrentOne) {
  mkdir(drive.Path("applications").c_str(), 0777);
  mkdir(drive.Path("nodes").c_str(), 0777);
  const int folder = open(drive.Path("applications").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  ASSERT_TRUE(SetDriveRoot(folder));
  close(folder);  // the drive holds its own
  ASSERT_EQ(chdir(drive.Path("nodes").c_str()), 0);
  EXPECT_EQ(DriveRoot(), drive.Path("applications"));
  files.OpenForOutput("C:\\Ann.app", 200);
  files.WriteLine(200, "Ann");
  files.CloseFile(200);
  EXPECT_EQ(ReadHostFile(drive.Path("applications/Ann.app")), "Ann\r\n");
  EXPECT_TRUE(Entries(drive.Path("nodes")).empty());
  EXPECT_FALSE(SetDriveRoot(-1));
  EXPECT_EQ(DriveRoot(), drive.Path("applications"));
}

}  // namespace
}  // namespace quorl
