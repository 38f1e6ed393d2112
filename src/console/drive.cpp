#include "console/drive.h"

#include <dirent.h>

#include <memory>

#include "console/cp437.h"

namespace quorl {

namespace {

std::string& Root() {
  static std::string root = ".";
  return root;
}

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

void SetDriveRoot(std::string host_directory) { Root() = std::move(host_directory); }
const std::string& DriveRoot() { return Root(); }

std::optional<std::string> FindEntryIgnoringCase(const std::string& directory,
                                                 std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.empty() ? "." : directory.c_str()),
                                          closedir);
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == name) return std::string(entry_name);
    if (!found && EqualIgnoringCase(entry_name, name)) found = std::string(entry_name);
  }
  return found;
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

}  // namespace quorl
