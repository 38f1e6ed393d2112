// Helpers for the file service's tests: a drive C: rooted in a fresh temporary folder that is also
// the current folder, a console on a recording host with redirected standard output, and a way to
// learn which failure a call ended the program with.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "console/drive.h"
#include "console/failure.h"
#include "console/files.h"
#include "support/fake_host.h"

namespace quorl::test {

class TempDrive {
 public:
  TempDrive() {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) old_cwd_ = cwd;
    old_root_ = DriveRoot();
    char pattern[] = "/tmp/quorl-files-XXXXXX";
    if (mkdtemp(pattern) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
    SetDriveRoot(root_);
    if (chdir(root_.c_str()) != 0) ADD_FAILURE() << "chdir failed";
  }
  ~TempDrive() {
    if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
    SetDriveRoot(old_root_);
    std::error_code ignored;
    // Folders a test made read-only must be writable again to be removed by a non-root user.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

 private:
  std::string root_;
  std::string old_root_;
  std::string old_cwd_;
};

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

}  // namespace quorl::test
