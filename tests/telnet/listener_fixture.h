// The real quorl-telnetd for end-to-end tests: started in a door folder of its own (a temporary
// folder holding the four pictures) on loopback ports the system picks, and stopped, with every
// session it started, when the object goes. It reads the ports from the listener's first lines
// and looks at the listener from outside through /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quorl::test {

class RunningListener {
 public:
  // `args` come after the listen options; `raw`: also a raw session port; `env`: NAME=value
  // entries added to its environment; `program`: another quorl-telnetd than the build's (an
  // installed one).
  RunningListener(const std::filesystem::path& door_folder, std::vector<std::string> args = {},
                  bool raw = false, std::vector<std::string> env = {},
                  const std::filesystem::path& program = {});
  ~RunningListener();
  RunningListener(const RunningListener&) = delete;
  RunningListener& operator=(const RunningListener&) = delete;

  bool Started() const { return telnet_port_ > 0; }
  int TelnetPort() const { return telnet_port_; }
  int RawPort() const { return raw_port_; }
  // With --ssh among `args`: its first port, and the host keys' fingerprints ("SHA256:...").
  int SshPort() const { return ssh_port_; }
  const std::vector<std::string>& SshFingerprints() const { return ssh_fingerprints_; }
  pid_t Pid() const { return pid_; }

  // Stops it as a service manager would (SIGTERM); its exit status, or -1 when it did not end
  // within the timeout.
  int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(8));

  // The listener's resident memory in kB and its open descriptors.
  long ResidentKb() const;
  int OpenDescriptors() const;
  // The processes whose parent it is: its sessions, those not yet reaped included.
  std::vector<pid_t> Children() const;
  // Waits until it has exactly `count` sessions.
  bool WaitForChildren(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The folder every session's door runs from.
  const std::filesystem::path& DoorFolder() const { return door_folder_; }

 private:
  std::filesystem::path door_folder_;
  pid_t pid_ = -1;
  int telnet_port_ = 0;
  int raw_port_ = 0;
  int ssh_port_ = 0;
  std::vector<std::string> ssh_fingerprints_;
};

// The processes whose parent is `parent`, those not yet reaped included.
std::vector<pid_t> ChildrenOf(pid_t parent);

// Every running process whose current folder is `folder` or below it.
std::vector<pid_t> ProcessesIn(const std::filesystem::path& folder);

}  // namespace quorl::test
