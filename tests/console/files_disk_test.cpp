// The file service on real files in a temporary drive C:.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "console/file_errors.h"
#include "files_test_support.h"

namespace quorl {
namespace {

using test::Entries;
using test::FailureInChild;
using test::FilesTest;
using test::ReadHostFile;
using test::SmallDisk;
using test::WriteHostFile;

TEST_F(FilesTest, ReplacesALongerFileWithExactlyTheNewLines) {
  WriteHostFile(drive.Path("REC.APP"), std::string(5000, 'o'));
  files.OpenForOutput("rec.app", 200);
  files.WriteLine(200, "first");
  files.WriteLine(200, "");
  files.WriteLine(200, "third \xff\xfb");
  files.CloseFile(200);
  EXPECT_EQ(ReadHostFile(drive.Path("REC.APP")), "first\r\n\r\nthird \xff\xfb\r\n");
}

TEST_F(FilesTest, LinesAcrossManyBuffersArriveWhole) {
  std::string expected;
  files.OpenForOutput("big.txt", 7);
  for (int i = 0; i < 40; ++i) {
    // Lines of varied length so that buffer boundaries fall inside lines and line ends.
    const std::string line(static_cast<std::size_t>(i * 13 % 97), static_cast<char>('a' + i % 26));
    files.WriteLine(7, line);
    expected += line + "\r\n";
  }
  files.WriteLine(7, std::string(1500, 'L'));  // a line longer than the buffer is one line
  expected += std::string(1500, 'L') + "\r\n";
  files.CloseFile(7);
  EXPECT_EQ(ReadHostFile(drive.Path("big.txt")), expected);
}

TEST_F(FilesTest, AnExistingFileIsReplacedOnlyAtItsClose) {
  WriteHostFile(drive.Path("OLD.TXT"), "old contents\r\n");
  files.OpenForOutput("OLD.TXT", 1);
  for (int i = 0; i < 20; ++i) files.WriteLine(1, std::string(98, 'n'));  // 2000 bytes: flushed
  // Until the close the file is as it was, and nothing else is in the folder to be seen.
  EXPECT_EQ(ReadHostFile(drive.Path("OLD.TXT")), "old contents\r\n");
  EXPECT_EQ(Entries(drive.Root()), (std::set<std::string>{"OLD.TXT"}));
  files.CloseFile(1);
  EXPECT_EQ(ReadHostFile(drive.Path("OLD.TXT")).size(), 2000u);
  // Opened and closed without a line, it is left empty.
  files.OpenForOutput("OLD.TXT", 1);
  files.CloseFile(1);
  EXPECT_EQ(ReadHostFile(drive.Path("OLD.TXT")), "");
  EXPECT_EQ(Entries(drive.Root()), (std::set<std::string>{"OLD.TXT"}));
}

TEST_F(FilesTest, NewFilesKeepTheLetterCaseTheyWereGiven) {
  mkdir(drive.Path("Sub").c_str(), 0777);
  files.OpenForOutput("MyApp.app", 1);
  files.OpenForOutput("Long.Extension", 2);
  files.OpenForOutput("SUB\\Inner.Txt", 3);  // the folder is found whatever its case
  files.OpenForOutput("\x82t\xe9.app", 4);   // CP437 bytes become their UTF-8 glyphs
  files.OpenForOutput("a\x7f.app", 5);       // 127 too: the house, not DEL
  files.CloseAll();
  EXPECT_EQ(Entries(drive.Root()), (std::set<std::string>{"MyApp.app", "Long.Ext", "Sub",
                                                          "\u00e9t\u0398.app", "a\u2302.app"}));
  EXPECT_EQ(Entries(drive.Path("Sub")), (std::set<std::string>{"Inner.Txt"}));
}

TEST_F(FilesTest, AnExistingFileDifferingInCaseIsReplacedAndKeepsItsName) {
  WriteHostFile(drive.Path("Report.APP"), "a much longer old record\r\n");
  files.OpenForOutput("report.app", 200);
  files.WriteLine(200, "new");
  files.CloseFile(200);
  EXPECT_EQ(Entries(drive.Root()), (std::set<std::string>{"Report.APP"}));
  EXPECT_EQ(ReadHostFile(drive.Path("Report.APP")), "new\r\n");
}

TEST_F(FilesTest, OneDiskFileUnderTwoNumbersIsAlreadyOpen) {
  // Each failure ends the program, which closes every file: so each case opens anew.
  for (std::string_view same : {"a.app", "A.APP", "c:\\A.app", "dir\\..\\a.app", "a.appendix"}) {
    files.OpenForOutput("a.app", 1);
    EXPECT_EQ(FailureOf([&] { files.OpenForOutput(same, 2); }), 55) << same;
  }
  // A number in use is refused whatever it would name.
  for (std::string_view other : {"other.app", "CONS:"}) {
    files.OpenForOutput("a.app", 1);
    EXPECT_EQ(FailureOf([&] { files.OpenForOutput(other, 1); }), 55) << other;
  }
}

TEST_F(FilesTest, AfterCloseTheNameAndTheNumberAreFreeAgain) {
  files.OpenForOutput("a.app", 1);
  files.CloseFile(1);
  files.OpenForOutput("A.APP", 2);
  files.OpenForOutput("b.app", 1);
  files.WriteLine(2, "x");
  files.CloseAll();
  EXPECT_EQ(ReadHostFile(drive.Path("a.app")), "x\r\n");
}

TEST_F(FilesTest, CloseOfANumberNotOpenDoesNothing) {
  for (int number : {0, 1, 4, 200, 255, 256, -1}) files.CloseFile(number);
  files.CloseAll();
  EXPECT_EQ(host.stdout_bytes, "");
}

TEST_F(FilesTest, BadNumbersAndEmptyNames) {
  struct Case {
    std::string_view name;
    int number;
    int failure;
  } cases[] = {
      {"", 1, 52},
      {"x.app", 0, 52},
      {"x.app", 256, 52},
      {"x.app", -1, 52},
      {"CONS:", 0, 52},
      {"x.app", 255, 0},
      {"x.app", 1, 0},
      // The name is checked before the number.
      {"..\\x", 0, 64},
      {"D:x", 300, 68},
      {"", 0, 52},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf([&] { files.OpenForOutput(c.name, c.number); }), c.failure)
        << c.name << " under " << c.number;
    files.CloseAll();
  }
  for (int number : {0, 3, 256, -5})
    EXPECT_EQ(FailureOf([&] { files.WriteLine(number, "x"); }), 52) << number;
}

TEST_F(FilesTest, BadNamesTouchNothing) {
  const std::string parent = std::filesystem::path(drive.Root()).parent_path();
  const std::string escape = "quorl-escape-" + std::to_string(getpid()) + ".app";
  EXPECT_EQ(FailureOf([&] { files.OpenForOutput("..\\" + escape, 1); }), 64);
  EXPECT_EQ(FailureOf([&] { files.OpenForOutput("\\..\\" + escape, 1); }), 64);
  EXPECT_EQ(FailureOf([&] { files.OpenForOutput("D:" + escape, 1); }), 68);
  EXPECT_EQ(FailureOf([&] { files.OpenForOutput("J.Smith.app", 1); }), 64);
  EXPECT_FALSE(std::filesystem::exists(parent + "/" + escape));
  EXPECT_TRUE(Entries(drive.Root()).empty());
}

TEST_F(FilesTest, MissingDirectoryIsPathNotFound) {
  WriteHostFile(drive.Path("plain"), "");
  EXPECT_EQ(FailureOf([&] { files.OpenForOutput("nodir\\x.app", 200); }), 76);
  EXPECT_EQ(FailureOf([&] { files.OpenForOutput("\\a\\b\\x.app", 200); }), 76);
  // A file where a folder should be.
  EXPECT_EQ(FailureOf([&] { files.OpenForOutput("plain\\x.app", 200); }), 76);
  EXPECT_EQ(Entries(drive.Root()), (std::set<std::string>{"plain"}));
}

TEST_F(FilesTest, ADirectoryCannotBeWritten) {
  mkdir(drive.Path("Dir.App").c_str(), 0777);
  EXPECT_EQ(FailureOf([&] { files.OpenForOutput("dir.app", 1); }), 75);
  EXPECT_EQ(FailureOf([&] { files.OpenForOutput(".", 1); }), 75);
}

TEST_F(FilesTest, TheReportOfAMissingDirectoryIsOneLine) {
  const int line = __LINE__ + 1;
  EXPECT_EQ(FailureOf([&] { files.OpenForOutput("nodir\\x.app", 200); }), 76);
  // The location names the statement that opened: this file, and the line above.
  char line_digits[8];
  std::snprintf(line_digits, sizeof line_digits, "%04X", line);
  const std::string location =
      FailureLocation(SourceLocation::Current()).substr(0, 5) + line_digits;
  EXPECT_EQ(host.stdout_bytes,
            "\r\nPath not found in module PROJECT  at address " + location + "\r\n");
}

TEST_F(FilesTest, AReadOnlyFileIsAnAccessErrorForEveryUserRootToo) {
  chmod(drive.Root().c_str(), 0755);
  // No write bit at all is the read-only attribute: refused for this user (root where the tests
  // run as root) and for an ordinary one. Otherwise the user's own permission decides: root may
  // replace a file that only its group may write, an ordinary user not a file of root's.
  struct Case {
    mode_t mode;
    bool ordinary_user;
    int failure;
  } cases[] = {
      {0444, false, 75},
      {0400, false, 75},
      {0555, false, 75},
      {0444, true, 75},
      {0644, true, geteuid() == 0 ? 75 : 0},
      {0464, false, geteuid() == 0 ? 0 : 75},
  };
  for (const Case& c : cases) {
    WriteHostFile(drive.Path("LOCKED.APP"), "kept\r\n");
    chmod(drive.Path("LOCKED.APP").c_str(), c.mode);
    const int failure = FailureInChild(
        [](FileService& f) {
          f.OpenForOutput("locked.app", 200);
          f.WriteLine(200, "new");
          f.CloseFile(200);
        },
        c.ordinary_user);
    EXPECT_EQ(failure, c.failure) << std::oct << c.mode << (c.ordinary_user ? " ordinary" : "");
    EXPECT_EQ(ReadHostFile(drive.Path("LOCKED.APP")), c.failure ? "kept\r\n" : "new\r\n");
    EXPECT_EQ(Entries(drive.Root()), (std::set<std::string>{"LOCKED.APP"}));
    unlink(drive.Path("LOCKED.APP").c_str());
  }
}

TEST_F(FilesTest, AWriteProtectedDirectoryRefusesANewFileAndAReplacement) {
  // A replacement is a new file in the folder too, so a folder that takes none keeps its files.
  chmod(drive.Root().c_str(), 0755);
  mkdir(drive.Path("ro").c_str(), 0755);
  WriteHostFile(drive.Path("ro/OLD.APP"), "kept\r\n");
  chmod(drive.Path("ro/OLD.APP").c_str(), 0666);
  chmod(drive.Path("ro").c_str(), 0555);
  EXPECT_EQ(FailureInChild([](FileService& f) { f.OpenForOutput("RO\\NEW.APP", 200); }, true), 75);
  EXPECT_EQ(FailureInChild([](FileService& f) { f.OpenForOutput("RO\\OLD.APP", 200); }, true), 75);
  EXPECT_EQ(Entries(drive.Path("ro")), (std::set<std::string>{"OLD.APP"}));
  EXPECT_EQ(ReadHostFile(drive.Path("ro/OLD.APP")), "kept\r\n");
}

TEST_F(FilesTest, AFifoOrADeviceOfTheNameIsWrittenWhereItIs) {
  // Nobody reads the FIFO: refused at once rather than waiting for a reader.
  ASSERT_EQ(mkfifo(drive.Path("pipe.app").c_str(), 0666), 0);
  EXPECT_EQ(FailureOf([&] { files.OpenForOutput("PIPE.APP", 9); }), 68);
  // A device node (root only): its writes go to the device, here one that is always full.
  if (mknod(drive.Path("full.app").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "no device nodes for this user";
  const int probe = open(drive.Path("full.app").c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "device nodes do not open on this file system";
  close(probe);
  files.OpenForOutput("FULL.APP", 9);
  files.WriteLine(9, "lost");
  EXPECT_EQ(FailureOf([&] { files.CloseFile(9); }), 61);
  EXPECT_EQ(Reports(), 2);
  struct stat st {};
  ASSERT_EQ(lstat(drive.Path("full.app").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device is not replaced";
}

TEST_F(FilesTest, ADiskFillingUpKeepsTheOldFileAndClosesTheFailedOne) {
  WriteHostFile(drive.Path("rec.app"), "the old record\r\n");
  SmallDisk disk(700);
  files.OpenForOutput("rec.app", 200);
  files.OpenForOutput("other.app", 1);
  files.WriteLine(1, "other file");
  const std::string line(298, 'r');  // 300 bytes with the line end
  files.WriteLine(200, line);
  files.WriteLine(200, line);  // the buffer's first 512 bytes go out here
  files.WriteLine(200, line);
  // 388 bytes wait; 188 fit. The short write is a full disk, reported once, at the close.
  EXPECT_EQ(FailureOf([&] { files.CloseFile(200); }), 61);
  EXPECT_EQ(Reports(), 1);
  EXPECT_EQ(ReadHostFile(drive.Path("rec.app")), "the old record\r\n");
  // The program's end still closed the other file whole, and the failed one is gone from the
  // table: its number and name may be opened again.
  EXPECT_EQ(ReadHostFile(drive.Path("other.app")), "other file\r\n");
  EXPECT_EQ(Entries(drive.Root()), (std::set<std::string>{"rec.app", "other.app"}));
  files.OpenForOutput("rec.app", 200);
}

TEST_F(FilesTest, AFullDiskSurfacesAtTheLineThatFillsTheBuffer) {
  SmallDisk disk(100);
  files.OpenForOutput("rec.app", 200);
  files.WriteLine(200, std::string(300, 'a'));
  bool second_returned = false;
  EXPECT_EQ(FailureOf([&] {
              files.WriteLine(200, std::string(300, 'b'));
              second_returned = true;
            }),
            61);
  EXPECT_FALSE(second_returned);
  EXPECT_EQ(Reports(), 1);
  EXPECT_TRUE(Entries(drive.Root()).empty()) << "a new file that failed is not there at all";
}

TEST_F(FilesTest, EveryFileIsClosedEvenWhenOneFailsAtTheEnd) {
  SmallDisk disk(0);
  files.OpenForOutput("a.app", 1);
  files.OpenForOutput("b.app", 2);
  files.WriteLine(1, "a");
  files.WriteLine(2, "b");
  EXPECT_EQ(FailureOf([&] { files.CloseAll(); }), 61);
  EXPECT_EQ(Reports(), 1);
  // Both were tried, one write each, and the table is empty.
  EXPECT_EQ(SmallDisk::calls, 2);
  EXPECT_EQ(FailureOf([&] { files.WriteLine(1, "x"); }), 52);
  EXPECT_EQ(FailureOf([&] { files.WriteLine(2, "x"); }), 52);
}

TEST(FileErrorsTest, HostErrorsBecomeTheirFailures) {
  using enum FailureCode;
  struct Case {
    int error;
    FailureCode open, write;
  } cases[] = {
      {ENOENT, kPathNotFound, kDeviceIoError},
      {ENOTDIR, kPathNotFound, kDeviceIoError},
      {EACCES, kPathFileAccessError, kPathFileAccessError},
      {EISDIR, kPathFileAccessError, kPathFileAccessError},
      {EPERM, kPermissionDenied, kPermissionDenied},
      {EROFS, kPermissionDenied, kPermissionDenied},
      {ETXTBSY, kPermissionDenied, kPermissionDenied},
      {ENOSPC, kTooManyFiles, kDiskFull},
      {EDQUOT, kTooManyFiles, kDiskFull},
      {EFBIG, kTooManyFiles, kDiskFull},
      {EMFILE, kTooManyFiles, kTooManyFiles},
      {ENFILE, kTooManyFiles, kTooManyFiles},
      {EIO, kDeviceIoError, kDeviceIoError},
      {ENAMETOOLONG, kBadFileName, kBadFileName},
      {EINVAL, kTooManyFiles, kDeviceIoError},  // anything else
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureForErrno(c.error, FileStep::kOpen), c.open) << c.error;
    EXPECT_EQ(FailureForErrno(c.error, FileStep::kWrite), c.write) << c.error;
  }
}

}  // namespace
}  // namespace quorl
