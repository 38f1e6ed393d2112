// The file service on real files in a temporary drive C:.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "console/file_errors.h"
#include "files_test_support.h"

namespace quorl {
namespace {

using test::FakeHost;
using test::FilesTest;
using test::ProgramExit;
using test::ReadHostFile;
using test::WriteHostFile;

std::set<std::string> Entries(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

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

TEST_F(FilesTest, AnExistingFileIsEmptiedAtItsFirstFlush) {
  WriteHostFile(drive.Path("OLD.TXT"), "old contents\r\n");
  files.OpenForOutput("OLD.TXT", 1);
  files.WriteLine(1, "new");
  // Until the buffer is flushed the file is as it was.
  EXPECT_EQ(ReadHostFile(drive.Path("OLD.TXT")), "old contents\r\n");
  files.CloseFile(1);
  EXPECT_EQ(ReadHostFile(drive.Path("OLD.TXT")), "new\r\n");
  // Opened and closed without a line, it is left empty.
  files.OpenForOutput("OLD.TXT", 1);
  files.CloseFile(1);
  EXPECT_EQ(ReadHostFile(drive.Path("OLD.TXT")), "");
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

// Root may write any file, so the refusals of permissions are tried in a child that has given up
// root for an ordinary user. The child reports the failure code as its exit status.
int FailureAsOrdinaryUser(const std::function<void(FileService&)>& attempt) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(250);
    FakeHost host;
    host.stdout_is_screen = false;
    host.stdin_is_keyboard = false;
    Console console(host);
    FileService files(console);
    InstallProgramEnd(&console, [&] { files.CloseAll(); });
    int code = 0;
    try {
      attempt(files);
    } catch (const ProgramExit&) {
      code = test::ReportedFailure(host.stdout_bytes);
    }
    _exit(code);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(FilesTest, AReadOnlyFileIsAnAccessError) {
  chmod(drive.Root().c_str(), 0755);
  WriteHostFile(drive.Path("LOCKED.APP"), "kept\r\n");
  chmod(drive.Path("LOCKED.APP").c_str(), 0444);
  EXPECT_EQ(FailureAsOrdinaryUser([](FileService& f) { f.OpenForOutput("locked.app", 200); }), 75);
  EXPECT_EQ(ReadHostFile(drive.Path("LOCKED.APP")), "kept\r\n");
}

TEST_F(FilesTest, AWriteProtectedDirectoryRefusesANewFile) {
  chmod(drive.Root().c_str(), 0755);
  mkdir(drive.Path("ro").c_str(), 0555);
  chmod(drive.Path("ro").c_str(), 0555);
  EXPECT_EQ(FailureAsOrdinaryUser([](FileService& f) { f.OpenForOutput("RO\\NEW.APP", 200); }), 75);
  EXPECT_TRUE(Entries(drive.Path("ro")).empty());
}

TEST_F(FilesTest, AWriteToAFullDeviceIsDiskFull) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::filesystem::create_symlink("/dev/full", drive.Path("full"));
  files.OpenForOutput("FULL", 9);
  files.WriteLine(9, "lost");
  EXPECT_EQ(FailureOf([&] { files.CloseFile(9); }), 61);
  EXPECT_EQ(Reports(), 1);
}

// Room for `capacity` bytes in each file under the file service's writes: a write takes what
// fits and no more, and once a file is full the next write is refused with ENOSPC.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t capacity) : saved_(DiskWrite()) {
    capacity_ = capacity;
    used_.clear();
    calls = 0;
    DiskWrite() = &Write;
  }
  ~SmallDisk() { DiskWrite() = saved_; }
  static inline int calls = 0;

 private:
  static ssize_t Write(int fd, const void* data, std::size_t size) {
    ++calls;
    const std::size_t left = capacity_ - used_[fd];
    if (left == 0) {
      errno = ENOSPC;
      return -1;
    }
    const ssize_t n = ::write(fd, data, std::min(size, left));
    if (n > 0) used_[fd] += static_cast<std::size_t>(n);
    return n;
  }
  static inline std::size_t capacity_ = 0;
  static inline std::map<int, std::size_t> used_;
  DiskWriteCall saved_;
};

TEST_F(FilesTest, ADiskFillingUpKeepsWhatReachedItAndClosesTheFile) {
  SmallDisk disk(700);
  files.OpenForOutput("rec.app", 200);
  files.OpenForOutput("other.app", 1);
  files.WriteLine(1, "other file");
  const std::string line(298, 'r');  // 300 bytes with the line end
  files.WriteLine(200, line);
  files.WriteLine(200, line);  // the buffer's first 512 bytes reach the disk here
  files.WriteLine(200, line);
  // 388 bytes wait; 188 fit. The short write is a full disk, reported once, at the close.
  EXPECT_EQ(FailureOf([&] { files.CloseFile(200); }), 61);
  EXPECT_EQ(Reports(), 1);
  const std::string all = line + "\r\n" + line + "\r\n" + line + "\r\n";
  EXPECT_EQ(ReadHostFile(drive.Path("rec.app")), all.substr(0, 700));
  // The program's end still closed the other file whole, and the failed one is gone from the
  // table: its number and name may be opened again.
  EXPECT_EQ(ReadHostFile(drive.Path("other.app")), "other file\r\n");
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
  EXPECT_EQ(ReadHostFile(drive.Path("rec.app")), std::string(100, 'a'));
  EXPECT_EQ(Reports(), 1);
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
