// The listener's pure parts: its command line, its book of sessions and nodes, the drop file it
// writes for a session and the door's command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <variant>
#include <vector>

#include "support/temp_dir.h"
#include "telnet/daemon.h"
#include "telnet/door_launch.h"
#include "telnet/options.h"
#include "telnet/session_table.h"

namespace quorl::telnet {
namespace {

// An accepted command line gives an empty text, so a case that expects a message fails when the
// options are wrongly taken.
std::string Error(const std::vector<std::string>& args) {
  const auto parsed = ParseOptions(args);
  const auto* error = std::get_if<std::string>(&parsed);
  return error != nullptr ? *error : std::string();
}

// Goes through four kinds of command line: the plain listener options, none at all, the web
// options and the SSH options. The empty one pins the defaults, which the later checks use to show
// that web and SSH are off unless asked for.
TEST(OptionsTest, ReadsTheCommandLine) {
  const auto parsed =
      ParseOptions({"--listen", "[::1]:0", "--raw-listen", "127.0.0.1:2324", "--max-sessions", "20",
                    "--max-per-address", "2", "--idle", "0.5", "--door-program", "/x/quorl",
                    "--folder", "/srv/q", "--backlog", "100"});
  ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << Error({});
  const Options& o = std::get<Options>(parsed);
  // The brackets only part the address from the port and are not kept in the host.
  EXPECT_EQ(o.listen.host, "::1");
  // Port 0 is valid here, though not for --max-sessions or --backlog: it lets the system pick a
  // free port, which the end-to-end tests rely on.
  EXPECT_EQ(o.listen.port, 0);
  ASSERT_TRUE(o.raw_listen);
  EXPECT_EQ(o.raw_listen->port, 2324);
  EXPECT_EQ(o.max_sessions, 20);
  EXPECT_EQ(o.max_per_address, 2);
  // The idle time stays text and is not turned into a number. DoorCommand takes it as text too, so
  // the door can be given the same digits the sysop wrote.
  EXPECT_EQ(o.idle_minutes, "0.5");
  EXPECT_EQ(o.door_program, "/x/quorl");
  EXPECT_EQ(o.folder, "/srv/q");
  EXPECT_EQ(o.backlog, 100);

  const Options defaults = std::get<Options>(ParseOptions({}));
  EXPECT_EQ(defaults.listen.host, "127.0.0.1");
  EXPECT_EQ(defaults.listen.port, 2323);
  EXPECT_FALSE(defaults.raw_listen);
  EXPECT_EQ(defaults.max_sessions, 16);
  EXPECT_EQ(defaults.max_per_address, 4);
  EXPECT_EQ(defaults.backlog, 0);  // the system's maximum
  EXPECT_TRUE(std::get<Options>(ParseOptions({"--inetd", "--node", "3"})).inetd);
  // As many sessions as the door has nodes: one machine holds thousands.
  EXPECT_EQ(std::get<Options>(ParseOptions({"--max-sessions", "65535"})).max_sessions, 65535);
  EXPECT_FALSE(defaults.web);

  const auto web =
      ParseOptions({"--web", "[::]:8443", "--web-root", "/srv/web", "--trust-proxy",
                    "127.0.0.1,::ffff:10.0.0.2", "--tls-cert", "c.pem", "--tls-key", "k.pem",
                    "--web-origin", "https://Intro.Example.org,http://[::1]:8080"});
  ASSERT_TRUE(std::holds_alternative<Options>(web)) << std::get<std::string>(web);
  const Options& w = std::get<Options>(web);
  ASSERT_TRUE(w.web);
  EXPECT_EQ(w.web->host, "::");
  EXPECT_EQ(w.web->port, 8443);
  EXPECT_EQ(w.web_root, "/srv/web");
  EXPECT_EQ(w.trusted_proxies, (std::vector<std::string>{"127.0.0.1", "10.0.0.2"}));
  // Origins are brought to one form: the host in lower case and the port written out. https
  // without a port gets :443, while a given port such as 8080 stays as it is.
  EXPECT_EQ(w.web_origins,
            (std::vector<std::string>{"https://intro.example.org:443", "http://[::1]:8080"}));
  EXPECT_EQ(w.tls_cert, "c.pem");
  EXPECT_EQ(w.tls_key, "k.pem");

  const auto ssh = ParseOptions(
      {"--ssh", "0.0.0.0:2222", "--ssh", "[::]:22", "--ssh-host-key", "a", "--ssh-host-key", "b"});
  ASSERT_TRUE(std::holds_alternative<Options>(ssh)) << std::get<std::string>(ssh);
  const Options& s = std::get<Options>(ssh);
  // --ssh and --ssh-host-key may be repeated. Each use adds an entry in the order given, where a
  // plain option would hold a single value.
  ASSERT_EQ(s.ssh.size(), 2u);
  EXPECT_EQ(s.ssh[1].host, "::");
  EXPECT_EQ(s.ssh[1].port, 22);
  EXPECT_EQ(s.ssh_host_keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(defaults.ssh.empty());
}

TEST(OptionsTest, NamesWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--bogus"}, "unknown option: --bogus"},
      {{"--listen"}, "--listen needs HOST:PORT"},
      {{"--listen", "2323"}, "--listen needs HOST:PORT"},
      {{"--listen", "::1:2323"}, "--listen needs HOST:PORT"},
      {{"--listen", "host:65536"}, "--listen needs HOST:PORT"},
      {{"--listen", ":23"}, "--listen needs HOST:PORT"},
      {{"--raw-listen", "[::1]"}, "--raw-listen needs HOST:PORT"},
      {{"--max-sessions", "0"}, "--max-sessions needs a number from 1 to 65535"},
      {{"--max-sessions", "12x"}, "--max-sessions needs a number from 1 to 65535"},
      {{"--max-sessions", "65536"}, "--max-sessions needs a number from 1 to 65535"},
      {{"--max-per-address"}, "--max-per-address needs a number from 1 to 65535"},
      {{"--idle", "0"},
       "--idle needs a number of minutes above 0 and at most 1440 (fractions allowed)"},
      {{"--idle", "1e3"},
       "--idle needs a number of minutes above 0 and at most 1440 (fractions allowed)"},
      {{"--idle", "1441"},
       "--idle needs a number of minutes above 0 and at most 1440 (fractions allowed)"},
      {{"--backlog", "0"}, "--backlog needs a number from 1 to 65535"},
      {{"--door-program", ""}, "--door-program needs the path of quorl"},
      {{"--folder"}, "--folder needs the door's folder"},
      {{"--inetd", "--listen", "127.0.0.1:1"},
       "--inetd takes its connection on standard input: no --listen or --raw-listen"},
      {{"--node", "2"}, "--node is for --inetd only"},
      {{"--on-save"}, "--on-save needs a program"},
      {{"--on-save-limit", "9"}, "--on-save-limit needs --on-save"},
      {{"--on-save", "x", "--on-save-limit", "0"},
       "--on-save-limit needs a number of seconds from 1 to 3600"},
      {{"--web", "8080"}, "--web needs HOST:PORT"},
      {{"--ssh", "2222"}, "--ssh needs HOST:PORT"},
      {{"--ssh", "127.0.0.1:1", "--ssh-host-key", ""}, "--ssh-host-key needs a path"},
      {{"--ssh-host-key", "key"}, "--ssh-host-key is for --ssh only"},
      {{"--inetd", "--ssh", "127.0.0.1:1"},
       "--inetd takes its connection on standard input: no --ssh"},
      {{"--inetd", "--web", "127.0.0.1:1"},
       "--inetd takes its connection on standard input: no --web"},
      {{"--inetd", "--backlog", "8"},
       "--inetd takes its connection on standard input: no --backlog"},
      {{"--web", "127.0.0.1:1", "--trust-proxy", "proxy.example"},
       "--trust-proxy needs numeric addresses, ADDR[,ADDR...]"},
      {{"--web", "127.0.0.1:1", "--trust-proxy", "10.0.0.1,"},
       "--trust-proxy needs numeric addresses, ADDR[,ADDR...]"},
      {{"--trust-proxy", "10.0.0.1"},
       "--web-root, --trust-proxy, --web-origin, --tls-cert and --tls-key are for --web only"},
      {{"--web-root", "/srv/web"},
       "--web-root, --trust-proxy, --web-origin, --tls-cert and --tls-key are for --web only"},
      {{"--web-origin", "https://intro.example.org"},
       "--web-root, --trust-proxy, --web-origin, --tls-cert and --tls-key are for --web only"},
      {{"--web", "127.0.0.1:1", "--web-origin", "intro.example.org"},
       "--web-origin needs origins, SCHEME://HOST[:PORT][,...]"},
      {{"--web", "127.0.0.1:1", "--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
      {{"--web", "127.0.0.1:1", "--tls-key"}, "--tls-key needs a path"},
  };
  // The first argument is printed with a failure to show which case it was. Thus every case needs
  // at least one argument.
  for (const auto& c : cases) EXPECT_EQ(Error(c.args), c.error) << c.args[0];
}

TEST(OptionsTest, TheRawModeIsForLoopbackOnly) {
  EXPECT_TRUE(IsLoopbackHost("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackHost("127.1.2.3"));
  EXPECT_TRUE(IsLoopbackHost("::1"));
  EXPECT_FALSE(IsLoopbackHost("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackHost("::"));
  EXPECT_FALSE(IsLoopbackHost("10.0.0.1"));
  EXPECT_FALSE(IsLoopbackHost("::ffff:10.0.0.1"));
  // A name that gives no address is answered with false, so a doubtful host is not taken for
  // loopback.
  EXPECT_FALSE(IsLoopbackHost("no such host.invalid"));
}

// The steps build on each other: the table fills up, is refused by each of its two limits in turn,
// and is then emptied again.
TEST(SessionTableTest, GivesTheLowestFreeNodeWithinTheLimits) {
  // Three sessions in all, two from one address.
  SessionTable table(3, 2);
  EXPECT_EQ(table.FreeNode("a", true), 1);
  // A session goes in under its process id, with its node, its address and whether it counts
  // towards that address's limit.
  table.Add(100, 1, "a", true);
  table.Add(101, 2, "a", true);
  EXPECT_FALSE(table.FreeNode("a", true)) << "two from one address";
  EXPECT_EQ(table.FreeNode("b", true), 3);
  EXPECT_EQ(table.FreeNode("a", false), 3) << "the web bridge's callers are not counted by address";
  // Takes the last node without being counted by address, so the refusal below comes from the
  // total of three.
  table.Add(102, 3, "127.0.0.1", false);
  EXPECT_FALSE(table.FreeNode("b", true)) << "the board is full";
  // Remove() gives back the node the process held, and that node is free again at once. Node 1 is
  // then offered before any higher one.
  EXPECT_EQ(table.Remove(100), 1);
  EXPECT_EQ(table.FreeNode("b", true), 1);
  EXPECT_EQ(table.FromAddress("a"), 1);
  // One session from "a" is left, which is below its limit of two, so the address that was refused
  // earlier is let in again.
  EXPECT_EQ(table.FreeNode("a", true), 1);
  // An unknown process id gives no node and leaves the table as it was.
  EXPECT_FALSE(table.Remove(999)) << "not ours";
  EXPECT_EQ(table.Remove(101), 2);
  EXPECT_EQ(table.Remove(102), 3);
  EXPECT_EQ(table.Live(), 0);
  // The counts by address must fall back to 0 with the last session, or callers from there would
  // be refused later with the board empty.
  EXPECT_EQ(table.FromAddress("a"), 0);
  EXPECT_EQ(table.FromAddress("127.0.0.1"), 0);
}

// A household usually gets a whole /64, and its devices can change the lower half of their
// addresses freely. Counting full addresses would therefore let one caller take every node.
TEST(SessionTableTest, CountsAnIpv6AddressByItsSlash64) {
  SessionTable table(10, 2);
  table.Add(100, 1, "2001:db8:1:2::a", true);
  table.Add(101, 2, "2001:db8:1:2:ffff:eeee:dddd:cccc", true);
  // All three addresses share the first four groups, 2001:db8:1:2, so with two sessions the limit
  // is reached.
  EXPECT_FALSE(table.FreeNode("2001:db8:1:2::77", true)) << "a third device in the same /64";
  EXPECT_EQ(table.FromAddress("2001:db8:1:2::1"), 2);
  EXPECT_EQ(table.FreeNode("2001:db8:1:3::a", true), 3) << "the next /64 is another household";
  table.Add(102, 3, "192.0.2.1", true);
  table.Add(103, 4, "192.0.2.2", true);
  EXPECT_EQ(table.FromAddress("192.0.2.1"), 1) << "IPv4 addresses count one by one";
  // The key for counting keeps the first four groups and drops the rest; an IPv4 address is its
  // own key.
  EXPECT_EQ(CountedAs("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
  EXPECT_EQ(CountedAs("192.0.2.1"), "192.0.2.1");
}

// The order of the lines is the file's format, so the first check compares the whole text, line
// ends included. A line added, lost or moved would make the door read wrong values for those that
// follow.
TEST(DropFileTest, DescribesTheCallInNineteenLines) {
  CallDescription call;
  call.socket = 7;
  call.node = 3;
  call.width = 132;
  call.height = 50;
  call.utf8 = false;
  // Written as thousands and a remainder: 1316 becomes "1.316".
  call.cterm_version = 1316;
  call.logoff = 1800000000;
  EXPECT_EQ(BbsdevDrp(call),
            "1\r\nsocket\r\n7\r\nguest\r\n0\r\n132\r\n50\r\nY\r\nN\r\n1.316\r\n1800000000\r\n"
            "IBM437\r\nen\r\nquorl-telnetd\r\nQuOrL\r\nQuOrL\r\n10\r\n3\r\nN\r\n");
  call.utf8 = true;
  // The remainder keeps its leading zeros: 2005 gives "2.005" and not "2.5".
  call.cterm_version = 2005;
  EXPECT_NE(BbsdevDrp(call).find("\r\n2.005\r\n"), std::string::npos);
  // A negative version means none is known and is written as plain "0".
  call.cterm_version = -1;
  const std::string utf8 = BbsdevDrp(call);
  // The lines around it are part of the search, because a lone "0" also stands earlier in the
  // file. They show as well that utf8 changes the character set line from IBM437 to UTF-8.
  EXPECT_NE(utf8.find("\r\nN\r\n0\r\n1800000000\r\nUTF-8\r\n"), std::string::npos) << utf8;
}

// The path comes back on success and an empty text on failure, so a caller must check it before
// handing it to the door.
TEST(DropFileTest, IsWrittenPrivatelyAndNeverOverAnotherFile) {
  test::TempDir dir;
  CallDescription call;
  const std::string path = WriteDropFile(dir.path().string(), call);
  ASSERT_EQ(path, (dir.path() / "BBSDEV.DRP").string());
  EXPECT_EQ(dir.Read("BBSDEV.DRP"), BbsdevDrp(call));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Readable and writable by the owner alone. The mask leaves out the file type bits that st_mode
  // also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(WriteDropFile(dir.path().string(), call), "") << "an existing file stays";
  // The folder has to exist already; it is not created.
  EXPECT_EQ(WriteDropFile((dir.path() / "missing").string(), call), "");
}

// Builds up one command in three steps, so each expected list shows what the newly set fields add.
// Fields left at their defaults add no option: without an idle time there is no --idle, and
// without a program no --on-save.
TEST(DoorCommandTest, NamesTheDropFileTheSocketAndTheNode) {
  DoorCommand command;
  command.program = "/b/quorl";
  command.drop_file = "/t/node2/BBSDEV.DRP";
  command.socket = 5;
  command.node = 2;
  EXPECT_EQ(DoorArguments(command),
            (std::vector<std::string>{"/b/quorl", "--door", "/t/node2/BBSDEV.DRP", "--socket", "5",
                                      "--telnet", "--node", "2"}));
  // With telnet off the option is simply left out; there is no opposite one to pass in its place.
  command.telnet = false;
  command.utf8 = true;
  command.idle_minutes = "0.25";
  EXPECT_EQ(DoorArguments(command),
            (std::vector<std::string>{"/b/quorl", "--door", "/t/node2/BBSDEV.DRP", "--socket", "5",
                                      "--utf8", "--node", "2", "--idle", "0.25"}));
  // The sysop's on-save program goes to the door as one word, whatever it holds.
  command.on_save = "/usr/local/bin/tell the group";
  // The limit follows its program, as --on-save-limit without --on-save is refused by the
  // listener's own options.
  command.on_save_limit = 20;
  EXPECT_EQ(DoorArguments(command),
            (std::vector<std::string>{"/b/quorl", "--door", "/t/node2/BBSDEV.DRP", "--socket", "5",
                                      "--utf8", "--node", "2", "--idle", "0.25", "--on-save",
                                      "/usr/local/bin/tell the group", "--on-save-limit", "20"}));
}

}  // namespace
}  // namespace quorl::telnet
