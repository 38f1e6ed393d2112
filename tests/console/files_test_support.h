// Helpers for the file service's tests: a drive C: rooted in a fresh temporary folder that is also
// the current folder, a console on a recording host with redirected standard output, a way to
// learn which failure a call ended the program with, a disk that fills up, a file system without
// unnamed files, and a child process to try things in that must not touch the test itself.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "console/drive.h"
#include "console/failure.h"
#include "console/file_errors.h"
#include "console/files.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace quorl::test {

// The test's folder as the drive, named by host path strings.
class TempDrive : public TempDir {
 public:
  TempDrive() : root_(path().string()) {}

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

 private:
  std::string root_;
};

inline std::set<std::string> Entries(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The failure code whose report line is in `output`, 0 when there is none.
inline int ReportedFailure(const std::string& output) {
  for (int code = 1; code <= 255; ++code) {
    const std::string_view message = FailureMessage(code);
    if (message == "Unprintable error") continue;
    if (output.find("\r\n" + std::string(message) + " in module ") != std::string::npos)
      return code;
  }
  return 0;
}

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    host.stdout_is_screen = false;
    host.stdin_is_keyboard = false;
    InstallProgramEnd(&console, [this] { files.CloseAll(); });
  }
  ~FilesTest() override { InstallProgramEnd(nullptr, {}); }

  // Runs `call`; gives the failure code it ended the program with, or 0 when it returned.
  int FailureOf(const std::function<void()>& call) {
    const std::size_t before = host.stdout_bytes.size();
    try {
      call();
    } catch (const ProgramExit&) {
      // Each failure stands for one run of the program: the next one ends afresh.
      InstallProgramEnd(&console, [this] { files.CloseAll(); });
      const int code = ReportedFailure(host.stdout_bytes.substr(before));
      return code != 0 ? code : -1;
    }
    return 0;
  }

  // How many failure reports standard output holds.
  int Reports() const {
    int count = 0;
    for (std::size_t at = 0; (at = host.stdout_bytes.find(" in module ", at)) != std::string::npos;
         ++at)
      ++count;
    return count;
  }

  TempDrive drive;
  FakeHost host;
  Console console{host};
  FileService files{console};
};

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
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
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

// How a save holds its new contents until the close: in an unnamed file, or, on a file system
// that has none, under a temporary name. A test that covers both sets the kind for its scope.
enum class SaveKind { kUnnamed, kNamed };

class ScopedSaveKind {
 public:
  explicit ScopedSaveKind(SaveKind kind) : saved_(OpenUnnamedFile()) {
    if (kind == SaveKind::kNamed) OpenUnnamedFile() = &Unsupported;
  }
  ~ScopedSaveKind() { OpenUnnamedFile() = saved_; }
  ScopedSaveKind(const ScopedSaveKind&) = delete;
  ScopedSaveKind& operator=(const ScopedSaveKind&) = delete;

 private:
  static int Unsupported(int, mode_t) {
    errno = EOPNOTSUPP;
    return -1;
  }
  UnnamedFileCall saved_;
};

inline const char* KindName(SaveKind kind) {
  return kind == SaveKind::kUnnamed ? "unnamed file" : "temporary name";
}

// Runs `attempt` on a file service of its own in a child process, as an ordinary user when
// `ordinary_user` is set (root may write any file), and gives the failure code it ended the
// program with, 0 when it returned, -1 when the child could not run it, or 128 + n when signal n
// ended the child.
inline int FailureInChild(const std::function<void(FileService&)>& attempt,
                          bool ordinary_user = false) {
  const pid_t child = fork();
  if (child == 0) {
    if (ordinary_user && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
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
      code = ReportedFailure(host.stdout_bytes);
    }
    _exit(code);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorl::test
