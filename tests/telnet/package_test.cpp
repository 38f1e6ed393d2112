// The program as a sysop installs it: `cmake --install` into a scratch root, the installed door
// run from an empty folder with no COMSPEC and no pictures; the manual pages and the systemd
// units checked by their own tools; and the Debian package built from the same install,
// unpacked into a scratch root, its listener started from its unit's command line and called.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "door/fake_board.h"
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
  std::vector<std::string> args;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--listen" && i + 1 < argv.size()) {
      ++i;  // the test's own loopback port instead of 2323
      continue;
    }
    if ((argv[i] == "--web" || argv[i] == "--ssh") && i + 1 < argv.size()) {
      args.insert(args.end(), {argv[i], "127.0.0.1:0"});  // any free port instead of 8080, 2222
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

}  // namespace
}  // namespace quorl::test
