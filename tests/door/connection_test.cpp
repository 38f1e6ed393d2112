// The caller's connection: which descriptors are taken for it, from the drop file's comm type and
// handle as a pair and from --socket, and reads and writes on each kind of descriptor.
#include "door/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorl {
namespace {

// Owns both ends of a connected Unix stream pair. An end of -1 is not open, either because
// socketpair failed or because a test closed it and marked it so; the destructor skips it. A copy
// would close the same descriptors a second time.
struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) a = fds[0], b = fds[1];
  }
  ~Pair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

// A connected loopback TCP socket, as a board's telnet server hands over, and its listener.
struct Tcp {
  // Filled in the order listener, client, server. A step that fails returns early and leaves the
  // later descriptors at -1, which the destructor passes over.
  int listener = -1, client = -1, server = -1;
  Tcp() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the zeroed address is 0, so bind picks a free one; getsockname then writes the
    // chosen port back into the same address, which connect uses below.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    client = socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the handshake from the listen backlog, so connect returns before accept
    // is called and one thread can play both sides.
    if (connect(client, reinterpret_cast<sockaddr*>(&address), size) != 0) return;
    server = accept(listener, nullptr, nullptr);
  }
  ~Tcp() {
    for (int fd : {listener, client, server})
      if (fd >= 0) close(fd);
  }
};

TEST(ConnectionTest, OnlyAConnectedStreamSocketCountsAsOne) {
  Pair pair;
  Tcp tcp;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int datagram = socket(AF_UNIX, SOCK_DGRAM, 0);
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  const int file = open("/dev/null", O_RDONLY);
  EXPECT_TRUE(IsConnectedStreamSocket(pair.a));
  EXPECT_TRUE(IsConnectedStreamSocket(tcp.server));
  // A listener is a stream socket too, but it has no peer, so the type alone must not be enough.
  EXPECT_FALSE(IsConnectedStreamSocket(tcp.listener));
  EXPECT_FALSE(IsConnectedStreamSocket(unconnected));
  EXPECT_FALSE(IsConnectedStreamSocket(datagram));
  EXPECT_FALSE(IsConnectedStreamSocket(pipe_fds[0]));
  EXPECT_FALSE(IsConnectedStreamSocket(file));
  EXPECT_FALSE(IsConnectedStreamSocket(-1));
  EXPECT_FALSE(IsConnectedStreamSocket(999));  // not open
  for (int fd : {pipe_fds[0], pipe_fds[1], datagram, unconnected, file}) close(fd);
}

// Standard input is `fd` while `run` runs, and what it was afterwards.
template <typename Run>
auto WithStandardInput(int fd, Run run) {
  // The duplicate keeps the real standard input open while descriptor 0 points elsewhere. The
  // result is taken before the restore, so whatever `run` checks on descriptor 0 it sees on `fd`.
  const int saved = dup(STDIN_FILENO);
  dup2(fd, STDIN_FILENO);
  auto result = run();
  dup2(saved, STDIN_FILENO);
  close(saved);
  return result;
}

TEST(ConnectionTest, CommTypeAndHandleAreTakenAsAPair) {
  Pair pair;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const int null = open("/dev/null", O_RDONLY);
  // The inputs are `comm`, `handle`, `option` (the --socket value) and `stdin_terminal`; `socket`
  // and `fd` are what the plan must hold.
  struct Case {
    const char* name;
    CommType comm;
    int handle;
    std::optional<int> option;
    bool socket;
    int fd;
    bool stdin_terminal = false;
  };
  // The same local drop file with handle pair.a gives two plans: with /dev/null as standard input
  // the socket is taken, with a terminal there descriptors 0 and 1 are. Telnet with that handle
  // takes the socket in both cases.
  const Case cases[] = {
      {"telnet with a socket", CommType::kTelnet, pair.a, {}, true, pair.a},
      {"telnet with a socket, on a terminal", CommType::kTelnet, pair.a, {}, true, pair.a, true},
      {"telnet with handle -1 (older ENiGMA on stdio)", CommType::kTelnet, -1, {}, false, 0},
      // WWIV's DOOR32 (Socket) mode: standard input /dev/null, the caller on the socket.
      {"local with a real socket (WWIV)", CommType::kLocal, pair.a, {}, true, pair.a},
      // WWIV's STDIO mode: the same drop file, the caller's keys coming through the terminal.
      {"local with a socket, on a terminal (WWIV)", CommType::kLocal, pair.a, {}, false, 0, true},
      {"local with a handle that is a pipe", CommType::kLocal, pipe_fds[0], {}, false, 0},
      {"telnet with a handle that is not open", CommType::kTelnet, 900, {}, false, 0},
      {"a socket named in BBSDEV.DRP", CommType::kSocket, pair.a, {}, true, pair.a},
      {"--socket over the drop file", CommType::kTelnet, -1, pair.b, true, pair.b},
      {"--socket over the drop file's own socket", CommType::kTelnet, pair.a, pair.b, true, pair.b},
      {"--socket on a terminal", CommType::kLocal, pair.a, pair.b, true, pair.b, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropFile drop;
    drop.comm = c.comm;
    drop.handle = c.handle;
    // The pty's slave end counts as a terminal and /dev/null does not, so the outcome doesn't
    // depend on how the test itself was started.
    const auto plan = WithStandardInput(c.stdin_terminal ? slave : null,
                                        [&] { return PlanConnection(drop, c.option); });
    ASSERT_TRUE(std::holds_alternative<ConnectionPlan>(plan)) << std::get<std::string>(plan);
    const ConnectionPlan& p = std::get<ConnectionPlan>(plan);
    EXPECT_EQ(p.socket, c.socket);
    EXPECT_EQ(p.in_fd, c.fd);
    // A socket carries both directions on one descriptor, while a plan on standard input writes to
    // descriptor 1.
    EXPECT_EQ(p.out_fd, c.socket ? c.fd : 1);
  }
  // --socket must be what it says.
  const auto refused = PlanConnection(DropFile{}, pipe_fds[1]);
  // The pipe end is open but no socket. An explicit --socket that fails gives an error text, where
  // an unusable handle in the drop file falls back to standard input and output.
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "--socket " + std::to_string(pipe_fds[1]) +
                                                ": descriptor " + std::to_string(pipe_fds[1]) +
                                                " is not a connected socket");
  for (int fd : {pipe_fds[0], pipe_fds[1], master, slave, null}) close(fd);
}

TEST(ConnectionTest, ASocketReadsAndWritesAndShowsItsEnd) {
  Pair pair;
  Connection connection({pair.a, pair.a, true}, std::make_unique<TelnetFilter>());
  std::string keys;
  EXPECT_EQ(connection.Read(keys), Connection::ReadResult::kNothing);  // nothing waits: no block
  // Telnet's IAC WILL ECHO: the filter swallows all three bytes, so a read that did receive
  // something still reports nothing.
  ASSERT_EQ(write(pair.b, "\xff\xfb\x01", 3), 3);
  EXPECT_EQ(connection.Read(keys), Connection::ReadResult::kNothing);  // only a command
  // A doubled 0xFF is telnet's escape for one data byte 0xFF, so four bytes sent become three in
  // `keys`.
  ASSERT_EQ(write(pair.b, "hi\xff\xff", 4), 4);
  EXPECT_EQ(connection.Read(keys), Connection::ReadResult::kData);
  EXPECT_EQ(keys, "hi\xff");

  // Encoding is a step apart from writing: WriteSome counts the encoded bytes, hence 3 for a text
  // of 2.
  const std::string out = connection.Encode("a\xff");
  EXPECT_EQ(out, "a\xff\xff");
  std::size_t written = 0;
  EXPECT_EQ(connection.WriteSome(out, written), Connection::WriteResult::kWrote);
  EXPECT_EQ(written, 3u);
  char buffer[8];
  EXPECT_EQ(read(pair.b, buffer, sizeof buffer), 3);

  close(pair.b);
  // Keeps the destructor from closing this number again.
  pair.b = -1;
  EXPECT_EQ(connection.Read(keys), Connection::ReadResult::kGone);
  // Writing to a closed socket is EPIPE, never SIGPIPE.
  EXPECT_EQ(connection.WriteSome("x", written), Connection::WriteResult::kGone);
}

TEST(ConnectionTest, AFullSocketWouldBlockInsteadOfBlocking) {
  Pair pair;
  Connection connection({pair.a, pair.a, true}, nullptr);
  const std::string chunk(65536, 'x');
  std::size_t written = 0;
  Connection::WriteResult result = Connection::WriteResult::kWrote;
  // Nobody reads pair.b, so the buffers must fill; a write that blocked would hang here for good.
  // The bound ends the loop after at most 1000 x 65536 bytes if no write ever reports a full
  // socket.
  for (int i = 0; i < 1000 && result == Connection::WriteResult::kWrote; ++i)
    result = connection.WriteSome(chunk, written);
  EXPECT_EQ(result, Connection::WriteResult::kWouldBlock);
}

TEST(ConnectionTest, AClosedTerminalIsTheEnd) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Connection connection({slave, slave, false}, nullptr);
  // Closing the master hangs up the slave, which must read as the end and not as a moment without
  // keys.
  close(master);
  std::string keys;
  EXPECT_EQ(connection.Read(keys), Connection::ReadResult::kGone);
  close(slave);
}

}  // namespace
}  // namespace quorl
