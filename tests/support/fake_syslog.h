// Syslog as a test can read it: a datagram socket that QUORL_SYSLOG_SOCKET names, where the
// door's and the listener's lines for the sysop go instead of syslog(3).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace quorl::test {

class FakeSyslog {
 public:
  explicit FakeSyslog(const std::filesystem::path& folder) : path_((folder / "log").string()) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    unlink(path_.c_str());
    bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  ~FakeSyslog() {
    close(fd_);
    unlink(path_.c_str());
  }
  FakeSyslog(const FakeSyslog&) = delete;
  FakeSyslog& operator=(const FakeSyslog&) = delete;

  std::string Setting() const { return "QUORL_SYSLOG_SOCKET=" + path_; }
  // The messages received until one holds `text` or the timeout passes, each after its tag.
  std::string MessagesWith(const std::string& text, int ms = 8000) {
    for (int waited = 0; messages_.find(text) == std::string::npos && waited < ms; waited += 20) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      char buffer[2048];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      const std::string datagram(buffer, static_cast<std::size_t>(n));
      EXPECT_TRUE(datagram.starts_with("<11>quorl[")) << datagram;
      messages_ += datagram.substr(datagram.find("]: ") + 3) + "\n";
    }
    return messages_;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::string messages_;
};

}  // namespace quorl::test
