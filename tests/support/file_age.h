// Ages a file for tests of what a start sweeps away once it is old.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>

namespace quorl::test {

// Sets the access and modification times of `path` to `age` before now; false when it cannot.
inline bool SetAge(const std::filesystem::path& path, std::chrono::seconds age) {
  const std::time_t then = std::time(nullptr) - static_cast<std::time_t>(age.count());
  const timespec times[2] = {{then, 0}, {then, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace quorl::test
