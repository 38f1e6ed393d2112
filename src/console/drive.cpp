#include "console/drive.h"

#include <dirent.h>

#include <cctype>
#include <memory>

#include "console/cp437.h"

namespace quorl {

namespace {

std::string& Root() {
  static std::string root = ".";
  return root;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

void SetDriveRoot(std::string host_directory) { Root() = std::move(host_directory); }
const std::string& DriveRoot() { return Root(); }

std::optional<std::string> FindEntryIgnoringCase(const std::string& directory, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.empty() ? "." : directory.c_str()), closedir);
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == name) return std::string(entry_name);
    if (!found && EqualIgnoringCase(entry_name, name)) found = std::string(entry_name);
  }
  return found;
}

std::optional<std::string> HostPathForDosPath(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    if (std::toupper(static_cast<unsigned char>(path[0])) != kCurrentDrive) return std::nullopt;
    path.remove_prefix(2);
  }
  const bool from_root = !path.empty() && (path[0] == '\\' || path[0] == '/');
  if (from_root) path.remove_prefix(1);
  std::string host(from_root ? std::string_view(DriveRoot()) : std::string_view("."));
  while (!path.empty()) {
    const std::size_t end = path.find_first_of("\\/");
    const std::string component = Cp437ToUtf8(path.substr(0, end));
    path = end == std::string_view::npos ? std::string_view{} : path.substr(end + 1);
    if (component.empty()) continue;
    const bool dots = component == "." || component == "..";
    const std::string name = dots ? component : FindEntryIgnoringCase(host, component).value_or(component);
    host.push_back('/');
    host.append(name);
  }
  return host;
}

}  // namespace quorl
