/*
 * Packs a kind byte, text and an optional descriptor into one sendmsg() call, and takes such a
 * message apart again with recvmsg(), neither waiting on the socket.
 */
#include "door/control_message.h"

#include <sys/socket.h>

#include <cstring>
#include <string>

namespace quorl {

bool SendControlMessage(int socket, char kind, std::string_view text, int fd) {
  // Even with empty text the body is one byte, so a received length of 0 is left to mean a closed
  // end.
  std::string body(1, kind);
  body += text;
  iovec part{body.data(), body.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  // The receiver gets its own duplicate of the descriptor; the sender's stays open and is still
  // the sender's to close.
  return sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL) ==
         static_cast<ssize_t>(body.size());
}

ssize_t ReceiveControlMessage(int socket, char* body, std::size_t size, int& fd) {
  // Set before anything can return, so that a failed receive leaves -1 too.
  fd = -1;
  iovec part{body, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  const ssize_t n = recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n < 0) return -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header))
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
      std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return n;
}

}  // namespace quorl
