// quorl-telnetd's callers over SSH, end to end: the real listener with --ssh, called by OpenSSH's
// client and PuTTY's plink in tmux, their screens read back and compared with the local program's
// own in a tmux of the same size; and clients that refuse to behave.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "door/fake_board.h"
#include "support/tmux_session.h"
#include "telnet/listener_fixture.h"

namespace quorl::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kMenuLine = "AVALIABLE OPTIONS: [4][6][ENTER] to activate option";
constexpr const char* kSizeNotice = "QuOrL needs an 80x25 terminal: this one is 80x24";

bool Installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct Finished {
  int status = -1;
  std::string output;  // standard output and error together
};

// A shell command line to its end.
Finished Shell(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  Finished run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Quoted(const std::string& word) { return "'" + word + "'"; }

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A screen read back with its colours (capture-pane -e) as a caller sees it: each cell's glyph
// with its colours, where bold on one of the eight colours is its bright form (as BBS terminals
// and xterm show it), and a blank has no colour but its background: so that the door's BBS
// colours and the console's compare alike.
std::vector<std::string> SeenCells(const std::string& capture) {
  std::vector<std::string> cells;
  int fg = -1, bg = -1;
  bool bold = false;
  for (std::size_t i = 0; i < capture.size();) {
    if (capture[i] == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
      const std::size_t end = capture.find('m', i);
      if (end == std::string::npos) break;
      std::vector<int> params;
      std::istringstream list(capture.substr(i + 2, end - i - 2));
      for (std::string p; std::getline(list, p, ';');)
        params.push_back(p.empty() ? 0 : std::stoi(p));
      if (params.empty()) params.push_back(0);
      for (std::size_t k = 0; k < params.size(); ++k) {
        const int p = params[k];
        if (p == 0)
          fg = bg = -1, bold = false;
        else if (p == 1)
          bold = true;
        else if (p == 22)
          bold = false;
        else if (p >= 30 && p <= 37)
          fg = p - 30;
        else if (p == 39)
          fg = -1;
        else if (p >= 40 && p <= 47)
          bg = p - 40;
        else if (p == 49)
          bg = -1;
        else if (p >= 90 && p <= 97)
          fg = p - 90 + 8;
        else if (p >= 100 && p <= 107)
          bg = p - 100 + 8;
        else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
          (p == 38 ? fg : bg) = params[k + 2];
          k += 2;
        }
      }
      i = end + 1;
      continue;
    }
    if (capture[i] == '\n') {
      cells.push_back("\n");
      ++i;
      continue;
    }
    const auto lead = static_cast<unsigned char>(capture[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A blank shows its background alone.
    const int shown_fg = capture[i] == ' ' ? 0 : bold && fg >= 0 && fg < 8 ? fg + 8 : fg;
    cells.push_back(capture.substr(i, length) + " " + std::to_string(shown_fg) + "/" +
                    std::to_string(bg));
    i += length;
  }
  return cells;
}

// One of the two clients, as a command line for a given user.
struct Client {
  const char* name;
  const char* program;
};
constexpr Client kClients[] = {{"OpenSSH", "ssh"}, {"plink", "plink"}};

class SshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TMUX();
    if (!Installed("ssh") || !Installed("ssh-keygen"))
      GTEST_SKIP() << "no OpenSSH client (Debian's openssh-client)";
  }

  void TearDown() override {
    tmux.reset();
    local.reset();
    if (listener) {
      EXPECT_EQ(listener->Stop(), 0);
      listener.reset();
    }
    std::vector<pid_t> left;
    for (pid_t pid : ProcessesIn(door.path()))
      if (pid != getpid()) left.push_back(pid);
    EXPECT_TRUE(left.empty()) << left.size() << " processes left in the door folder";
  }

  void StartListener(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"--ssh", "127.0.0.1:0"});
    listener = std::make_unique<RunningListener>(door.path(), std::move(args), false, env);
    ASSERT_TRUE(listener->Started());
    ASSERT_GT(listener->SshPort(), 0);
    ASSERT_EQ(listener->SshFingerprints().size(), 1u);
    // OpenSSH checks the host key against the one the listener made.
    const Finished pub =
        Shell("ssh-keygen -y -f " + (door.path() / "ssh_host_ed25519_key").string());
    ASSERT_EQ(pub.status, 0) << pub.output;
    std::ofstream(known_hosts()) << "[127.0.0.1]:" << listener->SshPort() << " " << pub.output;
  }

  int StopListener() {
    const int status = listener->Stop();
    listener.reset();
    return status;
  }

  fs::path known_hosts() const { return door.path() / "known_hosts"; }

  // The client's command line: `user` logs in, `extra` goes before the host.
  std::string Command(const Client& client, const std::string& user,
                      const std::string& extra = "") const {
    const std::string port = std::to_string(listener->SshPort());
    if (std::string(client.program) == "ssh")
      return "ssh -F /dev/null -o UserKnownHostsFile=" + known_hosts().string() +
             " -o StrictHostKeyChecking=yes -o BatchMode=yes -o LogLevel=ERROR"
             " -o PubkeyAuthentication=no -p " +
             port + " -l " + Quoted(user) + " " + extra + " 127.0.0.1";
    return "plink -ssh -batch -no-antispoof -P " + port + " -hostkey " +
           listener->SshFingerprints()[0] + " -l " + Quoted(user) + " -t " + extra + " 127.0.0.1";
  }

  // The caller's terminal; the command's status lands on its last line.
  void Call(const Client& client, const std::string& user = "bbs", int rows = 25) {
    tmux = std::make_unique<TmuxSession>(
        TmuxSession::Options{.command = Command(client, user) + "; echo \"status $?\"; sleep 30",
                             .env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"},
                             .working_dir = "",
                             .rows = rows});
    ASSERT_TRUE(tmux->Started());
  }

  // The program itself in a terminal of the same size, in a door folder of its own.
  void StartLocal(int rows = 25) {
    local = std::make_unique<TmuxSession>(
        TmuxSession::Options{.command = std::string(QUORL_BUILD_DIR) + "/quorl",
                             .env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                     std::string("COMSPEC=") + QUORL_BUILD_DIR + "/quorl-command"},
                             .working_dir = local_door.path().string(),
                             .rows = rows});
    ASSERT_TRUE(local->Started());
  }

  // Both terminals show the same cells, colours included, and the same cursor, if any: where a
  // hidden cursor was left is nothing the caller sees.
  void ExpectSameScreen(const std::string& what) {
    const auto cursor = [](const TmuxSession& terminal) {
      const std::string shown = terminal.Format("#{cursor_flag}");
      return shown == "1" ? terminal.Format("#{cursor_x},#{cursor_y}") : shown;
    };
    const auto same = [&] {
      return SeenCells(tmux->CaptureWithEscapes()) == SeenCells(local->CaptureWithEscapes()) &&
             cursor(*tmux) == cursor(*local);
    };
    ASSERT_TRUE(tmux->WaitUntil([&](const std::string&) { return same(); }, 10s))
        << what << ": over SSH, cursor " << tmux->Format("#{cursor_x},#{cursor_y},#{cursor_flag}")
        << "\n"
        << tmux->CaptureWithEscapes() << "\nlocally, cursor "
        << local->Format("#{cursor_x},#{cursor_y},#{cursor_flag}") << "\n"
        << local->CaptureWithEscapes();
  }

  // Keys typed into both terminals.
  void TypeBoth(std::initializer_list<std::string_view> keys) {
    tmux->SendKeys(keys);
    local->SendKeys(keys);
  }

  DoorFolder door;
  DoorFolder local_door;
  std::unique_ptr<RunningListener> listener;
  std::unique_ptr<TmuxSession> tmux;
  std::unique_ptr<TmuxSession> local;
};

TEST_F(SshTest, BothClientsGetTheMenuCellForCellAsTheProgramShowsItAndQuitWithStatus0) {
  StartListener();
  StartLocal();
  ASSERT_TRUE(local->WaitForText(kMenuLine));
  for (const Client& client : kClients) {
    SCOPED_TRACE(client.name);
    if (!Installed(client.program)) continue;  // plink: Debian's putty-tools
    Call(client);
    ASSERT_NO_FATAL_FAILURE(ExpectSameScreen("the menu"));
    tmux->SendKeys({"4", "Enter"});
    ASSERT_TRUE(tmux->WaitForText("PRESS ANYKEY TO CONTINUE....")) << tmux->Capture();
    tmux->SendKeys({"Enter"});
    EXPECT_TRUE(tmux->WaitForText("status 0")) << tmux->Capture();
    EXPECT_TRUE(listener->WaitForChildren(1)) << "the front alone";
  }
}

// The membership form, walked over SSH: the record is the one the console saves for the same
// keys, and the on-save program hears the SSH user name as the caller's alias.
TEST_F(SshTest, BothClientsWalkToASavedRecordUnderTheirUserName) {
  const fs::path seen = door.path() / "seen";
  const fs::path script = door.path() / "tell.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$QUORL_ALIAS\" >> " << seen.string() << "\n";
  fs::permissions(script, fs::perms::owner_all);
  StartListener({"--on-save", script.string()});
  std::string want;
  ConsoleGridAfter("6\rCallerXX\rSsh Crew\r20\rLoopback\r \rn\ry\r", nullptr, &want);
  ASSERT_FALSE(want.empty());
  std::string aliases;
  for (const Client& client : kClients) {
    SCOPED_TRACE(client.name);
    if (!Installed(client.program)) continue;
    const std::string name = client.name;  // a DOS name: eight letters at most
    const std::string user = std::string("Acid ") + client.name;
    Call(client, user);
    ASSERT_TRUE(tmux->WaitForText(kMenuLine)) << tmux->Capture();
    tmux->SendText("6");
    tmux->SendKeys({"Enter"});
    ASSERT_TRUE(tmux->WaitForText("[ENTER] when finished")) << tmux->Capture();
    // A slip first, taken back with the terminal's Backspace (127).
    tmux->SendText("Oops");
    ASSERT_TRUE(tmux->WaitForText("Oops")) << tmux->Capture();
    tmux->SendKeys({"BSpace", "BSpace", "BSpace", "BSpace"});
    ASSERT_TRUE(tmux->WaitUntil([](const std::string& screen) {
      return screen.find("Oop") == std::string::npos;
    })) << tmux->Capture();
    for (const std::string& answer :
         {name, std::string("Ssh Crew"), std::string("20"), std::string("Loopback")}) {
      tmux->SendText(answer);
      ASSERT_TRUE(tmux->WaitForText(answer)) << tmux->Capture();
      tmux->SendKeys({"Enter"});
    }
    tmux->SendText(" ");
    tmux->SendKeys({"Enter"});
    tmux->SendText("n");
    tmux->SendKeys({"Enter"});
    ASSERT_TRUE(tmux->WaitForText("Save Record [Y]es/[N]o:")) << tmux->Capture();
    tmux->SendText("y");
    tmux->SendKeys({"Enter"});
    ASSERT_TRUE(tmux->WaitForText(kMenuLine)) << tmux->Capture();
    std::string expected = want;
    expected.replace(expected.find("CallerXX"), 8, name);
    EXPECT_TRUE(
        Eventually([&] { return fs::exists(door.path() / "applications" / (name + ".app")); }, 5s));
    EXPECT_EQ(door.Read("applications/" + name + ".app"), expected);
    aliases += user;
    EXPECT_TRUE(Eventually([&] { return fs::exists(seen) && door.Read("seen") == aliases; }, 10s))
        << door.Read("seen");
  }
}

// A window of 80x24: the notice with its offer, ENTER to the 24-row view, and a resize to 80x25
// redraws the whole screen, each as the program shows it in a terminal of that size.
TEST_F(SshTest, At80x24TheNoticeThenTheShortViewAndAResizeRedraws) {
  StartListener();
  for (const Client& client : kClients) {
    SCOPED_TRACE(client.name);
    if (!Installed(client.program)) continue;
    local.reset();
    StartLocal(24);
    Call(client, "bbs", 24);
    ASSERT_TRUE(tmux->WaitForText(kSizeNotice)) << tmux->Capture();
    ASSERT_NO_FATAL_FAILURE(ExpectSameScreen("the notice"));
    TypeBoth({"Enter"});
    ASSERT_NO_FATAL_FAILURE(ExpectSameScreen("the 24-row view"));
    tmux->Resize(80, 25);
    local->Resize(80, 25);
    ASSERT_NO_FATAL_FAILURE(ExpectSameScreen("after the resize"));
  }
}

TEST_F(SshTest, SftpAndForwardingBothWaysAreRefusedAndTheLoginStillServes) {
  StartListener();
  const Client& ssh = kClients[0];
  // sftp asks for its subsystem.
  const Finished sftp = Shell(
      "timeout 20 sftp -F /dev/null -o UserKnownHostsFile=" + known_hosts().string() +
      " -o BatchMode=yes -P " + std::to_string(listener->SshPort()) + " bbs@127.0.0.1 < /dev/null");
  EXPECT_NE(sftp.status, 0) << sftp.output;
  EXPECT_NE(sftp.output.find("subsystem request failed"), std::string::npos) << sftp.output;
  // -L's channel (direct-tcpip), here as -W, to the listener's own telnet port.
  const Finished local_forward =
      Shell("timeout 20 " +
            Command(ssh, "bbs", "-W 127.0.0.1:" + std::to_string(listener->TelnetPort())) +
            " < /dev/null");
  EXPECT_EQ(local_forward.status, 255) << local_forward.output;
  EXPECT_NE(local_forward.output.find("forwarding failed"), std::string::npos)
      << local_forward.output;
  // -R: the server is asked to listen.
  const Finished remote_forward =
      Shell("timeout 20 " + Command(ssh, "bbs", "-N -o ExitOnForwardFailure=yes -R 0:127.0.0.1:9") +
            " < /dev/null");
  EXPECT_EQ(remote_forward.status, 255) << remote_forward.output;
  EXPECT_NE(remote_forward.output.find("forwarding failed"), std::string::npos)
      << remote_forward.output;
  EXPECT_TRUE(listener->WaitForChildren(1)) << "no session was started for any of them";
  // Agent and X11 forwarding asked beside the session are refused, and the session goes on.
  tmux = std::make_unique<TmuxSession>(TmuxSession::Options{
      .command = Command(ssh, "bbs", "-A -X -o ForwardX11Trusted=no") + "; sleep 30",
      .env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "DISPLAY=:99"},
      .working_dir = ""});
  EXPECT_TRUE(tmux->WaitForText(kMenuLine)) << tmux->Capture();
}

// Without a pty (input from a file) the caller is a plain one at 80x25, in UTF-8 without telnet,
// and the end of its input ends the session with an exit status.
TEST_F(SshTest, ACallerWithoutAPtyIsPlainAndItsEndOfInputEndsTheSession) {
  StartListener();
  const auto started = std::chrono::steady_clock::now();
  const Finished plain = Shell("(sleep 2) | " + Command(kClients[0], "bbs", "-T") + " 2>/dev/null");
  EXPECT_EQ(plain.status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_NE(plain.output.find("QUIT TO DOS"), std::string::npos);
  EXPECT_NE(plain.output.find("\xe2\x96\x84"), std::string::npos) << "UTF-8 blocks";
  EXPECT_EQ(plain.output.find('\xff'), std::string::npos) << "no telnet command";
  EXPECT_EQ(plain.output.find("\x1b[6n"), std::string::npos) << "no question to a terminal";
  EXPECT_TRUE(listener->WaitForChildren(1));
}

TEST_F(SshTest, AHangUpMidAnswerEndsTheSessionWithinASecond) {
  StartListener();
  Call(kClients[0]);
  ASSERT_TRUE(tmux->WaitForText(kMenuLine)) << tmux->Capture();
  tmux->SendText("6");
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitForText("[ENTER] when finished")) << tmux->Capture();
  tmux->SendText("Half a na");
  ASSERT_TRUE(tmux->WaitForText("Half a na")) << tmux->Capture();
  ASSERT_TRUE(listener->WaitForChildren(2));
  // The client killed outright: its connection drops, as a caller's line does.
  std::vector<pid_t> client;
  for (std::vector<pid_t> level = {tmux->PanePid()}; !level.empty();) {
    std::vector<pid_t> next;
    for (pid_t pid : level)
      for (pid_t child : ChildrenOf(pid)) next.push_back(child);
    client.insert(client.end(), next.begin(), next.end());
    level = next;
  }
  ASSERT_FALSE(client.empty());
  for (pid_t pid : client) kill(pid, SIGKILL);
  const auto hung_up = std::chrono::steady_clock::now();
  ASSERT_TRUE(listener->WaitForChildren(1, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - hung_up, 1500ms);
  EXPECT_FALSE(fs::exists(door.path() / "applications" / "Half a na.app"));
}

// A caller who floods keys is not read past what its session can take; its connection's flow
// control holds the rest back, so its hang-up would wait behind the flood unless the front made
// a client that has gone answer at once.
TEST_F(SshTest, AHangUpBehindAFloodOfKeysEndsTheSessionAtOnce) {
  StartListener();
  const auto started = std::chrono::steady_clock::now();
  // "6", ENTER, then keys as fast as the client takes them; the client killed after 3 s.
  const Finished flood = Shell("(printf '6\\r'; yes x | tr -d '\\n') | timeout -s KILL 3 " +
                               Command(kClients[0], "bbs", "-tt") + " > /dev/null");
  const auto hung_up = std::chrono::steady_clock::now();
  EXPECT_GE(hung_up - started, 3s) << flood.output;
  ASSERT_TRUE(listener->WaitForChildren(1, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - hung_up, 1500ms);
  // Nothing of the call is left: its connection process has ended with it.
  const std::vector<pid_t> fronts = listener->Children();
  ASSERT_EQ(fronts.size(), 1u);
  EXPECT_TRUE(Eventually([&] { return ChildrenOf(fronts[0]).empty(); }, 3s));
}

// A socket from 127.0.0.2 (another caller's address on loopback), connected.
int ConnectFrom(const char* source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed `fd` within `timeout`, reading whatever it sent before.
bool ClosedByServer(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    if (n < 0) std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(SshTest, FloodsWithoutAHandshakeAreBoundedWhileACallerIsServed) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &files);
  StartListener();
  const std::vector<pid_t> fronts = ChildrenOf(listener->Pid());
  ASSERT_EQ(fronts.size(), 1u);
  const pid_t front = fronts[0];

  // A thousand connections from one address that never send a byte, held open.
  std::vector<int> silent;
  for (int i = 0; i < 1000; ++i) {
    const int fd = ConnectFrom("127.0.0.2", listener->SshPort());
    if (fd >= 0) silent.push_back(fd);
  }
  EXPECT_EQ(silent.size(), 1000u);
  // Garbage where the version belongs, and a packet that claims to be 2 GB, from others.
  std::vector<int> garbage;
  for (int i = 0; i < 5; ++i) {
    const int fd = ConnectFrom("127.0.0.3", listener->SshPort());
    ASSERT_GE(fd, 0);
    const std::string junk(64 * 1024, 'x');
    send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    garbage.push_back(fd);
  }
  std::vector<int> huge;
  for (int i = 0; i < 5; ++i) {
    const int fd = ConnectFrom("127.0.0.4", listener->SshPort());
    ASSERT_GE(fd, 0);
    std::string packet = "SSH-2.0-Flood\r\n\x7f\xff\xff\xf0";
    packet += std::string(256 * 1024, '\0');
    send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    huge.push_back(fd);
  }
  // Only a few connection processes for the silent address; the others are closed at once.
  EXPECT_TRUE(Eventually([&] { return ChildrenOf(front).size() <= 8; }, 5s))
      << ChildrenOf(front).size() << " connection processes";
  for (int fd : garbage) EXPECT_TRUE(ClosedByServer(fd, 5s)) << "garbage version";
  for (int fd : huge) EXPECT_TRUE(ClosedByServer(fd, 5s)) << "huge packet";

  // A caller from another address is served meanwhile, and its keys work.
  Call(kClients[0]);
  ASSERT_TRUE(tmux->WaitForText(kMenuLine, 10s)) << tmux->Capture();
  tmux->SendKeys({"4", "Enter"});
  ASSERT_TRUE(tmux->WaitForText("PRESS ANYKEY TO CONTINUE....")) << tmux->Capture();
  EXPECT_LE(ChildrenOf(front).size(), 9u);

  for (int fd : silent) close(fd);
  for (int fd : garbage) close(fd);
  for (int fd : huge) close(fd);
  tmux->SendKeys({"Enter"});
  EXPECT_TRUE(tmux->WaitForText("status 0")) << tmux->Capture();
  EXPECT_TRUE(Eventually([&] { return ChildrenOf(front).empty(); }, 5s))
      << "the silent ones' processes end with their connections";
}

// A connection that says who it is and then nothing more is let go once its time for the
// handshake and the login is up.
TEST_F(SshTest, AConnectionThatStopsHalfWayIsClosedAfterTwentySeconds) {
  StartListener();
  const int fd = ConnectFrom("127.0.0.5", listener->SshPort());
  ASSERT_GE(fd, 0);
  const std::string version = "SSH-2.0-Slowpoke\r\n";
  send(fd, version.data(), version.size(), MSG_NOSIGNAL);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ClosedByServer(fd, 30s));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GT(waited, 18s);
  EXPECT_LT(waited, 25s);
  close(fd);
}

TEST_F(SshTest, TheOwnHostKeyIsMadeOnceForItsOwnerAloneAndItsFingerprintLogged) {
  StartListener();
  const fs::path key = door.path() / "ssh_host_ed25519_key";
  struct stat st {};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const Finished shown = Shell("ssh-keygen -lf " + key.string());
  EXPECT_NE(shown.output.find(listener->SshFingerprints()[0]), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("ED25519"), std::string::npos) << shown.output;
  const std::string first = listener->SshFingerprints()[0];
  EXPECT_EQ(StopListener(), 0);
  StartListener();
  EXPECT_EQ(listener->SshFingerprints()[0], first) << "the same key at the next start";
  EXPECT_EQ(StopListener(), 0);

  // Under systemd the key lives in the service's state folder.
  const fs::path state = door.path() / "state";
  fs::create_directory(state);
  listener = std::make_unique<RunningListener>(
      door.path(), std::vector<std::string>{"--ssh", "127.0.0.1:0"}, false,
      std::vector<std::string>{"STATE_DIRECTORY=" + state.string()});
  ASSERT_EQ(listener->SshFingerprints().size(), 1u);
  EXPECT_TRUE(fs::exists(state / "ssh_host_ed25519_key"));
  EXPECT_NE(listener->SshFingerprints()[0], first);
  EXPECT_EQ(StopListener(), 0);
}

TEST_F(SshTest, GivenHostKeysAreUsedAndOnesThatCannotServeStopTheStart) {
  const fs::path dir = door.path();
  ASSERT_EQ(Shell("ssh-keygen -q -t rsa -b 3072 -N '' -f " + (dir / "rsa").string()).status, 0);
  ASSERT_EQ(Shell("ssh-keygen -q -t ed25519 -N '' -f " + (dir / "ed").string()).status, 0);
  ASSERT_EQ(Shell("ssh-keygen -q -t ecdsa -N '' -f " + (dir / "ecdsa").string()).status, 0);
  ASSERT_EQ(Shell("ssh-keygen -q -t ed25519 -N secret -f " + (dir / "locked").string()).status, 0);
  std::ofstream(dir / "junk") << "not a key\n";

  listener = std::make_unique<RunningListener>(
      dir,
      std::vector<std::string>{"--ssh", "127.0.0.1:0", "--ssh-host-key", (dir / "rsa").string(),
                               "--ssh-host-key", (dir / "ed").string()});
  ASSERT_EQ(listener->SshFingerprints().size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "ssh_host_ed25519_key")) << "no key of our own beside given ones";
  // The front's handshakes with itself, one for each cipher and signature, leave nothing behind.
  const std::vector<pid_t> fronts = ChildrenOf(listener->Pid());
  ASSERT_EQ(fronts.size(), 1u);
  EXPECT_TRUE(ChildrenOf(fronts[0]).empty());
  // The RSA key signs with SHA-2 only.
  const std::string port = std::to_string(listener->SshPort());
  const std::string ssh =
      "timeout 20 ssh -F /dev/null -o StrictHostKeyChecking=no "
      "-o UserKnownHostsFile=/dev/null -o BatchMode=yes -p " +
      port + " ";
  const Finished sha2 = Shell(ssh + "-o HostKeyAlgorithms=rsa-sha2-512 127.0.0.1 true < /dev/null");
  EXPECT_EQ(sha2.status, 0) << sha2.output;
  const Finished sha1 = Shell(ssh + "-o HostKeyAlgorithms=ssh-rsa 127.0.0.1 true < /dev/null");
  EXPECT_EQ(sha1.status, 255) << sha1.output;
  EXPECT_EQ(StopListener(), 0);

  for (const char* bad : {"ecdsa", "locked", "junk", "missing"}) {
    const Finished run =
        Shell(std::string("cd ") + dir.string() + " && " + QUORL_BUILD_DIR +
              "/quorl-telnetd --listen 127.0.0.1:0 --ssh 127.0.0.1:0 --ssh-host-key " + bad);
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_NE(run.output.find(std::string("host key ") + bad), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  }
}

TEST_F(SshTest, OnlyCurrentAlgorithmsAreSpoken) {
  StartListener();
  const std::string ssh =
      "timeout 20 ssh -F /dev/null -o UserKnownHostsFile=" + known_hosts().string() +
      " -o BatchMode=yes -p " + std::to_string(listener->SshPort()) + " ";
  struct Case {
    const char* options;
    bool served;
  };
  const Case cases[] = {
      {"-o KexAlgorithms=curve25519-sha256 -o Ciphers=chacha20-poly1305@openssh.com", true},
      {"-o Ciphers=aes128-gcm@openssh.com", true},
      {"-o Ciphers=aes256-gcm@openssh.com", true},
      {"-o KexAlgorithms=diffie-hellman-group14-sha1", false},
      {"-o KexAlgorithms=ecdh-sha2-nistp256", false},
      {"-o Ciphers=aes128-cbc", false},
      {"-o Ciphers=aes128-ctr", false},
  };
  for (const Case& c : cases) {
    const Finished run = Shell(ssh + c.options + " 127.0.0.1 true < /dev/null");
    EXPECT_EQ(run.status, c.served ? 0 : 255) << c.options << "\n" << run.output;
  }
}

}  // namespace
}  // namespace quorl::test
