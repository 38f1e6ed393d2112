// A shell script for a test to hand a program that runs one (an on-save program, a picture).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace quorl::test {

// `body` as an executable shell script named `name` in `folder`; its path.
inline std::filesystem::path ShellScript(const std::filesystem::path& folder,
                                         const std::string& name, const std::string& body) {
  const std::filesystem::path path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace quorl::test
