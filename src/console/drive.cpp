#include "console/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "console/cp437.h"

namespace quorl {

namespace {

// The first descriptor the root may take: 0 to 2 are standard input, output and error even when
// the program was started with one of them closed.
constexpr int kFirstFreeDescriptor = 3;

struct Root {
  int fd = AT_FDCWD;
  std::string path = ".";
};

Root& TheRoot() {
  static Root root;
  return root;
}

// Moves `fd` above the standard descriptors, close-on-exec.
int AboveStandard(int fd) {
  if (fd < 0 || fd >= kFirstFreeDescriptor) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  close(fd);
  return moved;
}

void Install(int fd, std::string path) {
  Root& root = TheRoot();
  if (root.fd >= 0) close(root.fd);
  root.fd = fd >= 0 ? fd : AT_FDCWD;
  root.path = std::move(path);
}

std::optional<std::string> FindIn(DIR* directory, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(directory, closedir);
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == name) return std::string(entry_name);
    if (!found && EqualIgnoringCase(entry_name, name)) found = std::string(entry_name);
  }
  return found;
}

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (DosUpper(a[i]) != DosUpper(b[i])) return false;
  return true;
}

void OpenDriveRoot(const std::string& host_directory) {
  const char* path = host_directory.empty() ? "." : host_directory.c_str();
  Install(AboveStandard(open(path, O_PATH | O_DIRECTORY | O_CLOEXEC)), host_directory);
}

bool SetDriveRoot(int directory_fd) {
  const int fd = fcntl(directory_fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  if (fd < 0) return false;
  // The host path is where the folder stands now; only callers that hand a path on use it.
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  Install(fd, n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string(link));
  return true;
}

int DriveRootFd() { return TheRoot().fd; }
const std::string& DriveRoot() { return TheRoot().path; }

std::optional<std::string> FindEntryIgnoringCase(const std::string& directory,
                                                 std::string_view name) {
  return FindIn(opendir(directory.empty() ? "." : directory.c_str()), name);
}

std::optional<std::string> FindEntryIgnoringCase(int directory_fd, std::string_view name) {
  const int fd = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) close(fd);
  return FindIn(dir, name);
}

std::string HostPathOf(const std::vector<std::string>& components) {
  std::string host = DriveRoot();
  for (const std::string& component : components) {
    const std::string name = Cp437ToUtf8(component);
    const std::string entry = FindEntryIgnoringCase(host, name).value_or(name);
    host.push_back('/');
    host.append(entry);
  }
  return host;
}

HostPlace PlaceOf(const std::vector<std::string>& components) {
  HostPlace place;
  auto open_folder = [&place](int at, const char* name) {
    // A symbolic link is not a folder of the drive, wherever it points: O_NOFOLLOW with
    // O_DIRECTORY refuses it as it refuses a file (ENOTDIR).
    const int fd = openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) place.error = errno;
    place.folder = UniqueFd(fd);
    return fd >= 0;
  };
  if (!open_folder(DriveRootFd(), ".")) return place;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string name = Cp437ToUtf8(components[i]);
    std::string entry = FindEntryIgnoringCase(place.folder.Get(), name).value_or(name);
    if (i + 1 == components.size()) {
      place.name = std::move(entry);
      break;
    }
    if (!open_folder(place.folder.Get(), entry.c_str())) break;
  }
  return place;
}

}  // namespace quorl
