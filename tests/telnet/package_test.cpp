// The program as a sysop installs it: `cmake --install` into a scratch root, the installed door
// run from an empty folder with no COMSPEC and no pictures, and the installed program started by
// a user where there are none; the manual pages and the systemd units checked by their own
// tools, and a call under the socket unit ended by a hang-up; the maintainer scripts on a
// scratch system; the README's mail and webhook recipes run as they stand; and the Debian
// package built from the same install, unpacked into a scratch root, its listener started from
// its unit's command line and called.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "door/fake_board.h"
#include "support/spawn.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"
#include "telnet/listener_fixture.h"
#include "telnet/telnet_caller.h"

namespace quorl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBuild = QUORL_BUILD_DIR;

struct ShellRun {
  int status = -1;
  std::string out;  // standard output and error together
};

// A shell command line; its status and what it printed.
ShellRun Shell(const std::string& command) {
  ShellRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return run;
}

bool Have(const std::string& program) {
  return Shell("command -v " + program + " >/dev/null").status == 0;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The build installed under `prefix`, below `destdir` when given.
void Install(const fs::path& prefix, const fs::path& destdir = {}) {
  const std::string env = destdir.empty() ? "" : "DESTDIR=" + Quoted(destdir) + " ";
  const ShellRun run =
      Shell(env + "cmake --install " + Quoted(kBuild) + " --prefix " + Quoted(prefix));
  ASSERT_EQ(run.status, 0) << run.out;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch folder for the installs; no COMSPEC, as a board's environment has none.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("COMSPEC"); }
  TempDir scratch;
};

TEST_F(PackageTest, TheInstalledDoorRunsFromAnEmptyFolderWithoutComspecOrPictures) {
  SKIP_WITHOUT_TMUX();
  const fs::path root = scratch.path() / "root";
  Install("/usr/local", root);
  const fs::path bin = root / "usr/local/bin";
  for (const char* program : {"quorl", "quorl-command", "quorl-telnetd"})
    EXPECT_TRUE(fs::exists(bin / program)) << program;
  for (const char* file : {"part1.dat", "part4.dat", "part1.ans", "part4.ans"})
    EXPECT_TRUE(fs::exists(root / "usr/local/share/quorl" / file)) << file;

  const fs::path door = scratch.path() / "door";
  fs::create_directories(door);
  // A local caller's DOOR32.SYS, the way the README's "Trying it locally" writes one.
  std::ofstream(door / "door32.sys") << Door32Sys(0, 0, "Sysop", 60, 1);
  TmuxSession tmux(
      {.command = "env -u COMSPEC " + Quoted(bin / "quorl") + " --door door32.sys --utf8",
       .env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"},
       .working_dir = door.string()});
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(tmux.WaitForText("QUIT TO DOS")) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitForText("to activate option")) << tmux.Capture();
  EXPECT_EQ(ReadAll(door / "nodes/1/part4.com"), ReadAll(root / "usr/local/share/quorl/part4.dat"))
      << "the installed pictures, copied into the node's folder";
  tmux.SendKeys({"6", "6", "Enter"});  // the exit picture, then any key to the credits
  std::this_thread::sleep_for(500ms);
  tmux.SendKeys({"Enter"});
  EXPECT_EQ(tmux.WaitForExit(), 0) << tmux.Capture();

  const ShellRun version = Shell(Quoted(bin / "quorl") + " --version");
  EXPECT_EQ(version.out, "quorl 1.0.0\n");
  const ShellRun help = Shell(Quoted(bin / "quorl-telnetd") + " --help");
  EXPECT_NE(help.out.find("quorl-telnetd(8)"), std::string::npos) << help.out;
}

// A user types `quorl` in a folder without pictures: the installed program runs in the user's
// own folder, made with the installed pictures, saves there, and names it after the session.
TEST_F(PackageTest, TheInstalledProgramStartedInAFolderWithoutPicturesRunsInTheUsersFolder) {
  SKIP_WITHOUT_TMUX();
  const fs::path root = scratch.path() / "root";
  Install("/usr/local", root);
  const fs::path home = scratch.path() / "home";
  const fs::path users = home / ".local/share/quorl";
  const fs::path start = scratch.path() / "somewhere";
  fs::create_directories(start);
  TmuxSession tmux(
      {.command = "env -u COMSPEC -u XDG_DATA_HOME " + Quoted(root / "usr/local/bin/quorl"),
       .env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "HOME=" + home.string()},
       .working_dir = start.string()});
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(tmux.WaitForText("QUIT TO DOS")) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitForText("to activate option")) << tmux.Capture();
  EXPECT_EQ(ReadAll(users / "part4.com"), ReadAll(root / "usr/local/share/quorl/part4.dat"));

  tmux.SendKeys({"6", "Enter"});  // the application form
  ASSERT_TRUE(tmux.WaitForText("[ENTER] when finished")) << tmux.Capture();
  for (const char* answer : {"Yourself", "", "", ""}) {
    tmux.SendText(answer);
    tmux.SendKeys({"Enter"});
  }
  tmux.SendKeys({"Enter"});  // no department marked
  tmux.SendText("n");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Save Record [Y]es/[N]o:")) << tmux.Capture();
  tmux.SendText("y");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("to activate option")) << tmux.Capture();
  EXPECT_EQ(ReadAll(users / "Yourself.app").substr(0, 10), "Yourself\r\n");
  EXPECT_TRUE(fs::is_empty(start)) << "nothing lands in the start folder";

  tmux.SendKeys({"6", "6", "Enter"});  // the exit picture, then any key to the credits
  std::this_thread::sleep_for(500ms);
  tmux.SendKeys({"Enter"});
  EXPECT_EQ(tmux.WaitForExit(), 0) << tmux.Capture();
  const std::string line =
      "quorl: the pictures and the saved applications are in " + users.string() + " (drive C:)";
  EXPECT_TRUE(tmux.WaitUntil([&](std::string screen) {
    std::erase(screen, '\n');  // the line, wrapped at the terminal's width
    return screen.find(line) != std::string::npos;
  })) << tmux.Capture();
  EXPECT_TRUE(fs::exists(users / "part4.dat")) << "renamed back at the end";
}

TEST_F(PackageTest, TheManualPagesLintClean) {
  const fs::path root = scratch.path() / "root";
  Install("/usr", root);
  const fs::path man = root / "usr/share/man";
  for (const char* page :
       {"man1/quorl.1.gz", "man1/quorl-command.1.gz", "man8/quorl-telnetd.8.gz"}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(fs::exists(man / page));
    if (Have("mandoc")) {
      const ShellRun lint = Shell("mandoc -T lint -W warning " + Quoted(man / page));
      EXPECT_EQ(lint.status, 0) << lint.out;
      EXPECT_EQ(lint.out, "");
    }
    if (Have("man")) {
      const ShellRun warnings = Shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " +
                                      Quoted(man / page) + " >/dev/null");
      EXPECT_EQ(warnings.out, "");
    }
  }
}

TEST_F(PackageTest, TheSystemdUnitsVerify) {
  if (!Have("systemd-analyze")) GTEST_SKIP() << "no systemd-analyze";
  // Installed where it runs, so that the units' programs exist as they name them.
  const fs::path prefix = scratch.path() / "prefix";
  Install(prefix);
  const fs::path units = prefix / "lib/systemd/system";
  const ShellRun verify =
      Shell("cd " + Quoted(units) + " && MANPATH=" + Quoted(prefix / "share/man") +
            " systemd-analyze verify ./quorl-telnetd.service ./quorl-telnetd.socket "
            "./quorl-telnetd@.service");
  EXPECT_EQ(verify.status, 0) << verify.out;
  EXPECT_EQ(verify.out, "");
  EXPECT_NE(ReadAll(units / "quorl-telnetd.service")
                .find("ExecStart=" + (prefix / "bin/quorl-telnetd").string() + " "),
            std::string::npos);
}

// The maintainer scripts run on a scratch system: their folders moved into the scratch folder,
// and systemctl, getent, addgroup, adduser and chown replaced by stand-ins that note what they
// were asked into a log (and keep the users made in a file of names).
class MaintainerScripts : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    fs::create_directories(bin);
    fs::create_directories(systemd);
    const std::string log = " >>" + Quoted(scratch.path() / "log");
    const std::string names = Quoted(scratch.path() / "names");
    Tool("systemctl", "echo \"systemctl $*\"" + log);
    Tool("getent", "grep -qx \"$1 $2\" " + names + " 2>/dev/null");
    Tool("addgroup", "echo addgroup" + log + "; echo 'group quorl' >>" + names);
    // Whether the user's home was there when the user was made: adduser warns when it is not.
    Tool("adduser", "if [ -d " + Quoted(folder) + " ]; then echo 'adduser, home there'" + log +
                        "; else echo 'adduser, no home'" + log + "; fi; echo 'passwd quorl' >>" +
                        names);
    Tool("chown", "echo \"chown $*\"" + log);
  }

  void Tool(const std::string& name, const std::string& body) {
    std::ofstream(bin / name) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(bin / name, fs::perms::owner_all);
  }

  // The script's output; its log of commands since the last run is in `log`.
  std::string Run(const std::string& script, const std::string& args) {
    std::string text = ReadAll(fs::path(QUORL_SOURCE_DIR) / "packaging/debian" / script);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"/var/lib/quorl", folder},
                                   {"/run/systemd/system", systemd.string()}})
      for (std::size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), to);
    const fs::path copy = scratch.path() / script;
    std::ofstream(copy) << text;
    fs::remove(scratch.path() / "log");
    const ShellRun run =
        Shell("PATH=" + Quoted(bin) + ":\"$PATH\" sh " + Quoted(copy) + " " + args);
    EXPECT_EQ(run.status, 0) << script << " " << args << ": " << run.out;
    log = ReadAll(scratch.path() / "log");
    return run.out;
  }

  const fs::path bin = scratch.path() / "bin";
  const fs::path systemd = scratch.path() / "run-systemd-system";
  const std::string folder = (scratch.path() / "var-lib-quorl").string();
  std::string log;
};

TEST_F(MaintainerScripts, InstallUpgradeRemoveAndPurge) {
  EXPECT_EQ(Run("postinst", "configure"), "");
  EXPECT_EQ(log, "addgroup\nadduser, home there\nchown quorl:quorl " + folder +
                     "\nsystemctl daemon-reload\n");
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0750));

  // An upgrade: the running listener gets the new program.
  Run("postinst", "configure 1.0.0");
  EXPECT_EQ(log, "systemctl daemon-reload\nsystemctl try-restart quorl-telnetd.service\n");

  fs::create_directories(folder + "/nodes/1");
  fs::create_directories(folder + "/applications");
  std::ofstream(folder + "/applications/Kept.app") << "Kept\r\n";
  Run("prerm", "upgrade 1.0.1");
  EXPECT_EQ(log, "");
  // The socket first, then every call it started and the listener, before postrm takes nodes/.
  Run("prerm", "remove");
  EXPECT_EQ(log,
            "systemctl stop quorl-telnetd.socket\n"
            "systemctl stop quorl-telnetd@*.service quorl-telnetd.service\n");
  EXPECT_EQ(Run("postrm", "remove"), "");
  EXPECT_TRUE(fs::exists(folder + "/nodes/1"));

  const std::string said = Run("postrm", "purge");
  EXPECT_FALSE(fs::exists(folder + "/nodes"));
  EXPECT_TRUE(fs::exists(folder + "/applications/Kept.app"));
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(folder + "/applications/"), std::string::npos) << said;
  EXPECT_NE(said.find("user quorl"), std::string::npos) << said;
}

TEST_F(MaintainerScripts, APurgeWithNothingKeptSaysNothing) {
  fs::create_directories(folder + "/nodes/1");
  EXPECT_EQ(Run("postrm", "purge"), "");
  EXPECT_FALSE(fs::exists(folder));
}

// The README's recipes for the word of every application, run as they stand: the indented block
// that follows `after` in the README, with stand-ins for what leaves the machine.
class ReadmeRecipes : public PackageTest {
 protected:
  static std::string Block(const std::string& after) {
    const std::string readme = ReadAll(fs::path(QUORL_SOURCE_DIR) / "README.md");
    const std::size_t at = readme.find(after);
    if (at == std::string::npos) return {};
    std::istringstream in(readme.substr(at + after.size()));
    std::string block, line;
    while (std::getline(in, line) && !line.starts_with("    ")) {
    }
    do {
      if (!line.empty() && !line.starts_with("    ")) break;
      block += (line.empty() ? line : line.substr(4)) + "\n";
    } while (std::getline(in, line));
    while (block.ends_with("\n\n")) block.pop_back();
    return block;
  }

  // `script` run on a record whose first answer has an accent and whose alias a quote.
  ShellRun RunOnRecord(std::string script) {
    const fs::path record = scratch.path() / "Jos\xc3\xa9.app";
    std::ofstream(record, std::ios::binary) << "Jos\x82\r\nDot's\r\n";
    std::ofstream(scratch.path() / "recipe") << script;
    return Shell("PATH=" + Quoted(scratch.path() / "bin") + ":\"$PATH\" QUORL_ALIAS=\"Jo's\" sh " +
                 Quoted(scratch.path() / "recipe") + " " + Quoted(record));
  }

  // A stand-in for `name` that keeps its standard input in `name`.in and its arguments in
  // `name`.args.
  fs::path StandIn(const std::string& name) {
    const fs::path bin = scratch.path() / "bin";
    fs::create_directories(bin);
    const fs::path kept = scratch.path() / name;
    std::ofstream(bin / name) << "#!/bin/sh\ncat > " << Quoted(kept.string() + ".in")
                              << "\necho \"$@\" > " << Quoted(kept.string() + ".args") << "\n";
    fs::permissions(bin / name, fs::perms::owner_all);
    return bin / name;
  }
};

TEST_F(ReadmeRecipes, TheSendmailMessageSaysItsTextIsUtf8) {
  std::string script = Block("or through `sendmail` itself");
  ASSERT_NE(script.find("/usr/sbin/sendmail -t"), std::string::npos) << script;
  script.replace(script.find("/usr/sbin/sendmail"), 18, StandIn("sendmail").string());
  const ShellRun run = RunOnRecord(script);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string message = ReadAll(scratch.path() / "sendmail.in");
  const std::size_t body = message.find("\n\n");
  ASSERT_NE(body, std::string::npos) << message;
  const std::string headers = message.substr(0, body + 1);
  for (const char* header :
       {"To: group@example.org\n", "MIME-Version: 1.0\n",
        "Content-Type: text/plain; charset=UTF-8\n", "Content-Transfer-Encoding: 8bit\n"})
    EXPECT_NE(headers.find(header), std::string::npos) << header << " in\n" << headers;
  EXPECT_EQ(message.substr(body + 2), "Jos\xc3\xa9\nDot's\n");
  EXPECT_EQ(ReadAll(scratch.path() / "sendmail.args"), "-t\n");
}

TEST_F(ReadmeRecipes, TheWebhookPostsJsonWithTheAddressFromItsConfigFile) {
  if (!Have("jq")) GTEST_SKIP() << "no jq";
  const std::string script = Block("and the program:");
  ASSERT_NE(script.find("curl "), std::string::npos) << script;
  StandIn("curl");
  const ShellRun run = RunOnRecord(script);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Shell("jq -r .content " + Quoted(scratch.path() / "curl.in")).out,
            "New application from Jo's:\nJos\xc3\xa9\nDot's\n\n");
  const std::string args = ReadAll(scratch.path() / "curl.args");
  EXPECT_NE(args.find("--config /etc/quorl/webhook.curl"), std::string::npos) << args;
  EXPECT_EQ(args.find("https://"), std::string::npos) << "the address stays off the command line";
  EXPECT_NE(Block("only root and `quorl` can read")
                .find("install -o root -g quorl -m 0640 "
                      "/dev/null /etc/quorl/webhook.curl"),
            std::string::npos);
}

// msmtp takes its configuration, which holds a password, only from a file of the user's that
// no one else may read: the README's file, where and with the mode it says.
TEST_F(ReadmeRecipes, MsmtpTakesTheConfigurationWhereAndAsTheReadmeMakesIt) {
  if (!Have("msmtp") || !Have("setpriv")) GTEST_SKIP() << "no msmtp or setpriv";
  const std::string make = Block("and msmtp refuses it when others may read it:");
  ASSERT_NE(make.find("install -o quorl -g quorl -m 0600 /dev/null /var/lib/quorl/.msmtprc"),
            std::string::npos)
      << make;
  const std::string config = Block("holding, for instance:");
  ASSERT_NE(config.find("host smtp.example.org"), std::string::npos) << config;
  // The services' user stands in as `nobody`, its home a folder of the scratch one; root, whom
  // msmtp trusts with any file, is not the user the services run as.
  const fs::path home = scratch.path() / "home";
  fs::create_directories(home);
  fs::permissions(scratch.path(), fs::perms(0711));
  std::ofstream(home / ".msmtprc") << config;
  const std::string as_user =
      getuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  if (getuid() == 0) {
    ASSERT_EQ(Shell("chown -R nobody:nogroup " + Quoted(home)).status, 0);
  }
  for (const auto& [mode, taken] : {std::pair{fs::perms(0600), true}, {fs::perms(0640), false}}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fs::permissions(home / ".msmtprc", mode);
    const ShellRun run = Shell("HOME=" + Quoted(home) + " " + as_user + "msmtp --pretend");
    EXPECT_EQ(run.status == 0, taken) << run.out;
    EXPECT_EQ(run.out.find("host = smtp.example.org") != std::string::npos, taken) << run.out;
  }
}

// The words of the unit's ExecStart line.
std::vector<std::string> ExecStart(const fs::path& unit) {
  std::istringstream in(ReadAll(unit));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("ExecStart=")) continue;
    std::istringstream words(line.substr(10));
    std::vector<std::string> argv;
    for (std::string word; words >> word;) argv.push_back(word);
    return argv;
  }
  return {};
}

TEST_F(PackageTest, TheDebianPackageServesATelnetCallerWhoseApplicationIsSaved) {
  for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps"})
    if (!Have(tool)) GTEST_SKIP() << "no " << tool;
  const fs::path out = scratch.path() / "package";
  const ShellRun pack = Shell("cpack --config " + Quoted(fs::path(kBuild) / "CPackConfig.cmake") +
                              " -G DEB -B " + Quoted(out));
  ASSERT_EQ(pack.status, 0) << pack.out;
  const std::string arch = Shell("dpkg --print-architecture").out;
  const fs::path deb = out / ("quorl_1.0.0_" + arch.substr(0, arch.find('\n')) + ".deb");
  ASSERT_TRUE(fs::exists(deb)) << pack.out;

  const ShellRun depends = Shell("dpkg-deb -f " + Quoted(deb) + " Depends");
  EXPECT_NE(depends.out.find("adduser"), std::string::npos) << depends.out;
  EXPECT_NE(depends.out.find("libssh-4"), std::string::npos) << depends.out;
  EXPECT_NE(depends.out.find("libc6 (>="), std::string::npos) << "computed from the binaries";
  const fs::path control = scratch.path() / "control";
  ASSERT_EQ(Shell("dpkg-deb -e " + Quoted(deb) + " " + Quoted(control)).status, 0);
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    SCOPED_TRACE(script);
    const ShellRun syntax = Shell("sh -n " + Quoted(control / script));
    EXPECT_EQ(syntax.status, 0) << syntax.out;
  }
  if (Have("lintian")) {
    const ShellRun lint = Shell("lintian " + Quoted(deb));
    EXPECT_EQ(lint.out.find("\nE: "), std::string::npos) << lint.out;
    EXPECT_FALSE(lint.out.starts_with("E: ")) << lint.out;
  }

  // Unpacked into a scratch root, the listener started as its unit starts it, with the scratch
  // root for /usr's programs and a fresh folder for /var/lib/quorl.
  const fs::path root = scratch.path() / "root";
  ASSERT_EQ(Shell("dpkg-deb -x " + Quoted(deb) + " " + Quoted(root)).status, 0);
  const fs::path door = scratch.path() / "var-lib-quorl";
  fs::create_directories(door);
  std::vector<std::string> argv = ExecStart(root / "usr/lib/systemd/system/quorl-telnetd.service");
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(argv[0], "/usr/bin/quorl-telnetd");
  const fs::path program = root / argv[0].substr(1);
  // The page is packaged only where it was built (make web-page); without it the listener is
  // started without its web front, and the telnet call is tried all the same.
  const bool have_page = fs::exists(root / "usr/share/quorl/web/index.html");
  if (!have_page) std::printf("no web page in the package (make web-page): telnet only\n");
  std::vector<std::string> args;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--listen" && i + 1 < argv.size()) {
      ++i;  // the test's own loopback port instead of 2323
      continue;
    }
    if ((argv[i] == "--web" || argv[i] == "--ssh") && i + 1 < argv.size()) {
      // any free port instead of 8080 and 2222; the web front only where a page was built
      if (argv[i] == "--ssh" || have_page) args.insert(args.end(), {argv[i], "127.0.0.1:0"});
      ++i;
      continue;
    }
    args.push_back(argv[i] == "/var/lib/quorl" ? door.string() : argv[i]);
  }
  RunningListener listener(door, args, false, {}, program);
  ASSERT_TRUE(listener.Started());

  TelnetCaller caller(listener.TelnetPort(), TelnetCaller::SyncTerm());
  FillInApplication(caller, "Debian");
  const fs::path record = door / "applications/Debian.app";
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(ReadAll(record).substr(0, 8), "Debian\r\n");
  caller.HangUp();
  EXPECT_EQ(listener.Stop(), 0);
  // Purged with the scratch folder.
}

// The values of the unit's SuccessExitStatus= line.
std::vector<int> SuccessExitStatus(const fs::path& unit) {
  std::istringstream in(ReadAll(unit));
  std::vector<int> statuses;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("SuccessExitStatus=")) continue;
    std::istringstream words(line.substr(18));
    for (int status; words >> status;) statuses.push_back(status);
  }
  return statuses;
}

// A caller who hangs up under the socket is a call's ordinary end: the instance's program, as
// its unit starts it, ends with a status that the unit counts as success.
TEST_F(PackageTest, ACallerHangingUpUnderTheSocketLeavesNoFailedUnit) {
  const fs::path prefix = scratch.path() / "prefix";
  Install(prefix);
  const fs::path unit = prefix / "lib/systemd/system/quorl-telnetd@.service";
  std::vector<std::string> argv = ExecStart(unit);
  ASSERT_GE(argv.size(), 2u);
  const fs::path door = scratch.path() / "var-lib-quorl";
  fs::create_directories(door);
  for (std::string& word : argv)
    if (word == "/var/lib/quorl") word = door.string();

  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t length = sizeof address;
  getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
  TelnetCaller caller(ntohs(address.sin_port), TelnetCaller::SyncTerm());
  const int connection = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  close(server);
  ASSERT_GE(connection, 0);
  // As systemd starts it: the socket as standard input and output, standard error elsewhere.
  const pid_t pid = Spawn({.argv = argv,
                           .env = {},
                           .folder = door,
                           .in = connection,
                           .out = connection,
                           .err = Spawned::kDevNull});
  close(connection);
  EXPECT_TRUE(caller.WaitForText(23, "to activate option")) << caller.Row(23);
  caller.HangUp();
  int status = 0;
  for (int i = 0; i < 250 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(20ms);
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "the call did not end with its connection";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 10) << "the door's status for a caller who hung up";
  const std::vector<int> success = SuccessExitStatus(unit);
  EXPECT_NE(std::find(success.begin(), success.end(), WEXITSTATUS(status)), success.end())
      << "SuccessExitStatus= of " << unit;
}

}  // namespace
}  // namespace quorl::test
