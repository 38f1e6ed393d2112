#include "terminal/program_place.h"

#include <unistd.h>

#include <climits>

namespace quorl {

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

}  // namespace quorl
