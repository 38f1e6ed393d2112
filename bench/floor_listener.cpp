// The floor of a telnet call: a listener that does nothing but accept, start a process for the
// call and write it the bytes a real session sent (a recording), then hold the connection until
// the caller hangs up. What a call costs beyond this is ours.
//   floor_listener PORT-FILE RECORDING
// It listens on a free loopback port, writes the port's number to PORT-FILE, and runs until it is
// killed.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "floor_port.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  signal(SIGCHLD, SIG_IGN);  // the calls' processes are reaped by the kernel
  const int listener = ListenOnLoopback(argv[1]);
  if (listener < 0) return 1;
  for (;;) {
    const int call = accept(listener, nullptr, nullptr);
    if (call < 0) continue;
    if (fork() == 0) {
      close(listener);
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(call, bytes.data() + at, bytes.size() - at);
        if (n <= 0) _exit(0);
        at += static_cast<std::size_t>(n);
      }
      char scratch[512];
      while (read(call, scratch, sizeof scratch) > 0) {
      }
      _exit(0);
    }
    close(call);
  }
}
