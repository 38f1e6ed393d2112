#include "terminal/program_place.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "console/drive.h"
#include "sysop/error_log.h"

namespace quorl {

namespace {

namespace fs = std::filesystem;

constexpr int kPictures = 4;

std::string Picture(int n, const char* extension) { return "part" + std::to_string(n) + extension; }

// The picture's entry in `folder` as the program would find it: the .dat, or the .com it is
// renamed to while a session runs.
bool HasPicture(const std::string& folder, int n) {
  return FindEntryIgnoringCase(folder, Picture(n, ".dat")) ||
         FindEntryIgnoringCase(folder, Picture(n, ".com"));
}

// `from` copied to `to` under a temporary name first, so that a copy cut short is never taken
// for a picture.
std::error_code CopyPicture(const fs::path& from, const fs::path& to) {
  std::error_code error;
  std::string name = ".";
  name += to.filename().string();
  name += ".copy";
  const fs::path part = to.parent_path() / name;
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, error);
  if (!error)
    fs::permissions(part,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    error);
  if (!error) fs::rename(part, to, error);
  if (error) {
    std::error_code ignored;
    fs::remove(part, ignored);
  }
  return error;
}

// `path` and every missing folder above it made with mode 0700, private to the user, as XDG's
// data folders are made.
std::error_code MakeFolders(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) return {};
  if (path.has_parent_path() && path.parent_path() != path)
    if (std::error_code above = MakeFolders(path.parent_path())) return above;
  if (fs::create_directory(path, error)) fs::permissions(path, fs::perms::owner_all, error);
  return error;
}

}  // namespace

std::string ProgramFolder() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  const std::string path(self, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ProgramBesideUs(const std::string& name) {
  const std::string folder = ProgramFolder();
  return folder.empty() ? name : folder + "/" + name;
}

std::string InstalledDataFolder() {
  std::string folder = ProgramFolder();
  if (folder.empty()) return {};
  const auto slash = folder.rfind('/');
  folder = slash == std::string::npos || slash == 0 ? std::string() : folder.substr(0, slash);
  return folder + "/share/quorl";
}

std::string UsersDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/quorl";
  // HOME alone: the program is linked static, where the user database's look-up would need
  // the shared libraries of the glibc it was built with.
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.local/share/quorl";
}

LocalPlace ChooseLocalPlace(const std::string& start, const std::string& installed,
                            const std::string& users) {
  const LocalPlace here{start, false, {}};
  for (int n = 1; n <= kPictures; ++n)
    if (HasPicture(start, n)) return here;
  if (installed.empty()) return here;
  for (int n = 1; n <= kPictures; ++n)
    if (!FindEntryIgnoringCase(installed, Picture(n, ".dat"))) return here;
  if (users.empty()) return {start, false, "no home folder for the pictures"};
  if (std::error_code error = MakeFolders(users))
    return {start, false, "cannot make " + users + ": " + error.message()};
  for (int n = 1; n <= kPictures; ++n) {
    if (HasPicture(users, n)) continue;
    const fs::path from =
        fs::path(installed) / *FindEntryIgnoringCase(installed, Picture(n, ".dat"));
    if (std::error_code error = CopyPicture(from, fs::path(users) / Picture(n, ".dat")))
      return {start, false,
              "cannot copy " + from.string() + " to " + users + ": " + error.message()};
  }
  return {users, true, {}};
}

std::string EnterLocalPlace() {
  char cwd[PATH_MAX];
  const std::string start = getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : ".";
  const LocalPlace place = ChooseLocalPlace(start, InstalledDataFolder(), UsersDataFolder());
  if (!place.error.empty()) error_log::Line("quorl: " + place.error);
  if (!place.users) return start;
  if (chdir(place.folder.c_str()) != 0) {
    error_log::Line("quorl: cannot enter " + place.folder + ": " + std::strerror(errno));
    return start;
  }
  error_log::Line("quorl: the pictures and the saved applications are in " + place.folder +
                  " (drive C:)");
  return place.folder;
}

}  // namespace quorl
