// What the floor servers share: a listening socket on a free loopback port, whose number goes to
// a file for the benchmark that starts them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

// The listening socket, its port written to `port_file`; -1 when there is none.
inline int ListenOnLoopback(const char* port_file) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  std::ofstream(port_file) << ntohs(address.sin_port) << "\n";
  return listener;
}
