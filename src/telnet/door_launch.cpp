#include "telnet/door_launch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "console/write_all.h"
#include "terminal/program_place.h"

namespace quorl::telnet {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  return quorl::WriteAll(fd, bytes.data(), bytes.size());
}

bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// CTerm's revision as a version number: 1316 is 1.316; 0 for a terminal that is not CTerm.
std::string CtermVersionText(int revision) {
  if (revision < 0) return "0";
  const std::string minor = std::to_string(revision % 1000);
  return std::to_string(revision / 1000) + "." + std::string(3 - minor.size(), '0') + minor;
}

}  // namespace

std::string BbsdevDrp(const CallDescription& call) {
  const std::string lines[] = {
      "1",                          // format version
      "socket",                     // comm type
      std::to_string(call.socket),  // comm parameters: the socket's number
      call.alias,
      "0",  // user key
      std::to_string(call.width),
      std::to_string(call.height),
      "Y",  // ANSI
      "N",  // RIP
      CtermVersionText(call.cterm_version),
      std::to_string(static_cast<long long>(call.logoff)),
      call.utf8 ? "UTF-8" : "IBM437",  // the character set the door sends
      "en",
      "quorl-telnetd",  // board software
      "QuOrL",          // board name
      "QuOrL",          // sysop
      "10",             // access level
      std::to_string(call.node),
      "N",  // operator display
  };
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::string WriteDropFile(const std::string& folder, const CallDescription& call) {
  const std::string path = folder + "/BBSDEV.DRP";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {};
  const bool ok = WriteAll(fd, BbsdevDrp(call));
  if (close(fd) != 0 || !ok) {
    unlink(path.c_str());
    return {};
  }
  return path;
}

int WriteUnnamedDropFile(const CallDescription& call) {
  int fd = memfd_create("BBSDEV.DRP", 0);
  if (fd < 0) {
    // A system call filter without memfd_create: a file of no name in the temporary folder.
    const char* tmp = std::getenv("TMPDIR");
    fd = open(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", O_TMPFILE | O_RDWR, 0600);
  }
  if (fd < 0) return -1;
  if (!WriteAll(fd, BbsdevDrp(call))) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string UnnamedDropFilePath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::vector<std::string> DoorArguments(const DoorCommand& command) {
  std::vector<std::string> args = {command.program, "--door"};
  if (!command.drop_file.empty()) args.push_back(command.drop_file);
  args.push_back("--socket");
  args.push_back(std::to_string(command.socket));
  if (command.telnet) args.push_back("--telnet");
  if (command.utf8) args.push_back("--utf8");
  args.push_back("--node");
  args.push_back(std::to_string(command.node));
  if (!command.idle_minutes.empty()) {
    args.push_back("--idle");
    args.push_back(command.idle_minutes);
  }
  if (!command.on_save.empty()) {
    args.push_back("--on-save");
    args.push_back(command.on_save);
    if (command.on_save_limit > 0) {
      args.push_back("--on-save-limit");
      args.push_back(std::to_string(command.on_save_limit));
    }
  }
  return args;
}

void ExecDoor(const DoorCommand& command) {
  const int flags = fcntl(command.socket, F_GETFD);
  if (flags < 0 || fcntl(command.socket, F_SETFD, flags & ~FD_CLOEXEC) != 0) return;
  const int status = fcntl(command.socket, F_GETFL);
  if (status >= 0) fcntl(command.socket, F_SETFL, status & ~O_NONBLOCK);
  // The door talks to the caller on the socket only; our own standard input and output (a
  // terminal, perhaps) are none of its business.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd : {0, 1})
    if (null >= 0 && fd != command.socket && !SameFile(fd, command.socket)) dup2(null, fd);
  const std::vector<std::string> args = DoorArguments(command);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(command.program.c_str(), argv.data());
}

}  // namespace quorl::telnet
