#include "telnet/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace quorl::telnet {
namespace {

constexpr std::string_view kPrefix = "quorl-telnetd.";
constexpr std::size_t kUniqueLetters = 6;  // mkdtemp's XXXXXX
constexpr const char* kLockFile = ".lock";

std::string Parent() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

bool IsOurName(std::string_view name) {
  return name.starts_with(kPrefix) && name.size() == kPrefix.size() + kUniqueLetters;
}

// Whether a live process holds the folder's lock. A folder whose lock file cannot be opened (an
// older listener made none) counts as free: its age alone decides.
bool InUse(const std::string& folder) {
  const std::string lock = folder + "/" + kLockFile;
  const int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

}  // namespace

void SweepPrivateFolders(const std::string& parent, std::time_t now, std::time_t max_age) {
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (!IsOurName(entry->d_name)) continue;
    // The parent is shared (and sticky, as /tmp is): only a folder we own, which nobody else can
    // rename or fill, is ours to remove.
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || now - st.st_mtime <= max_age) continue;
    const std::string folder = parent + "/" + entry->d_name;
    if (InUse(folder)) continue;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  closedir(dir);
}

bool MakePrivateFolder(std::string& folder, std::time_t max_age) {
  const std::string parent = Parent();
  SweepPrivateFolders(parent, std::time(nullptr), max_age);
  folder = parent + "/" + std::string(kPrefix) + std::string(kUniqueLetters, 'X');
  if (mkdtemp(folder.data()) == nullptr) return false;
  // Held, on purpose, until the process ends.
  const std::string lock = folder + "/" + kLockFile;
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) flock(fd, LOCK_EX | LOCK_NB);
  return true;
}

}  // namespace quorl::telnet
