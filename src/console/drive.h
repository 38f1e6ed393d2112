// The PC's drives on a Linux file system: there is one drive, C:, the current drive, and its root
// is the folder the program was started in. DOS matches file names without regard to letter case,
// so a name finds an existing entry whatever its case; a new entry keeps the case it was given.
//
// The root is held open as a directory descriptor and the file service reaches every file from
// it with the *at calls, one folder at a time: a folder moved or replaced under the program while
// it runs changes nothing about where files go, and no symbolic link is ever followed.
#pragma once

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

inline constexpr char kCurrentDrive = 'C';

// A descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Opens `host_directory` as the root of C:. When it cannot be opened, C: follows the current
// directory. Before any root is set, C: is the current directory.
void OpenDriveRoot(const std::string& host_directory);
// Makes the folder of `directory_fd` the root of C:; the drive keeps a duplicate of it, so the
// caller still owns `directory_fd`. False, and nothing changed, when it cannot be duplicated.
bool SetDriveRoot(int directory_fd);
// The root's descriptor for the *at calls (AT_FDCWD while C: follows the current directory).
int DriveRootFd();
// The root as a host path, for the callers that hand a path on (a program to start).
const std::string& DriveRoot();

// Letters a to z in capitals, every other byte (128 to 255 included) as it is: how DOS folds the
// case of a name, both where it makes a canonical name and where it compares names.
inline char DosUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Letters a to z and A to Z compared as equal, every other byte as it is: how DOS compares names.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The real name of the entry of `directory` that matches `name` ignoring letter case (an exact
// match first), or nothing.
std::optional<std::string> FindEntryIgnoringCase(const std::string& directory,
                                                 std::string_view name);
std::optional<std::string> FindEntryIgnoringCase(int directory_fd, std::string_view name);

// The host path of a checked DOS name's components from the root of C: (CP437 bytes in the case
// they were given): each one turned into UTF-8 and matched against the existing entries ignoring
// case, kept as given where there is none.
std::string HostPathOf(const std::vector<std::string>& components);

// Where a checked DOS name lives on the host: the folder that holds its last component, opened
// from the root of C: one folder at a time without following a symbolic link, and the host name
// of that last component (the existing entry's name where one matches ignoring case, else the
// component as given, in UTF-8). No components name the root itself: `name` is then empty.
struct HostPlace {
  UniqueFd folder;
  std::string name;
  int error = 0;  // the errno that stopped the walk; then `folder` is not valid
};
HostPlace PlaceOf(const std::vector<std::string>& components);

}  // namespace quorl
