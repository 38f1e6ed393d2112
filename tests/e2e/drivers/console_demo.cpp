// A small program on the real terminal host, for end-to-end tests and the idle benchmark:
//   console_demo glyphs  draws the demo screen, waits for a key, ends
//   console_demo idle    the demo screen with a menu row: "4" and "6" move the highlight, "q" ends;
//                        every poll redraws the labels, as the intro's menu does
//   console_demo keys    shows each key string it polls in hex, one per row; "q" ends
// With QUORL_DEMO_PIDFILE set it writes its process id there first. With
// QUORL_DEMO_OWN_PROCESS_GROUP set it runs as a job-control shell would run it, in a foreground
// process group of its own: only then can SIGTSTP stop it (the kernel does not stop a process
// group without a parent in its session, as a pane's command is when started straight by tmux).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "console/console.h"
#include "console/failure.h"
#include "drivers/demo_screen.h"
#include "terminal/terminal_host.h"

namespace {

using namespace quorl;

std::string Hex(const std::string& key) {
  std::string out;
  char two[4];
  for (unsigned char c : key) {
    std::snprintf(two, sizeof two, "%s%02X", out.empty() ? "" : " ", c);
    out += two;
  }
  return out;
}

void Glyphs(Console& console) {
  demo::DrawDemoScreen(console);
  while (console.PollKey().empty()) {
  }
}

void Idle(Console& console) {
  demo::DrawDemoScreen(console);
  int highlight = 0;
  for (;;) {
    demo::DrawLabels(console, highlight);
    const std::string key = console.PollKey();
    if (key == "q") return;
    if (key == "6") highlight = (highlight + 1) % 3;
    if (key == "4") highlight = (highlight + 2) % 3;
  }
}

void Keys(Console& console) {
  console.SetColorPair(7, 0);
  console.ClearScreen();
  console.WriteText("Keys (q ends):", false);
  for (int count = 1;; ++count) {
    std::string key;
    while ((key = console.PollKey()).empty()) {
    }
    if (key == "q") return;
    const int row = 3 + (count - 1) % 20;
    console.Locate(row, 1);
    std::string line = "#";
    line += std::to_string(count);
    line += ": ";
    line += Hex(key);
    line.append(40, ' ');
    console.WriteText(line, false);
  }
}

pid_t g_shell_group = -1;

void HandTerminalTo(pid_t group) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(0, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void BecomeForegroundJob() {
  g_shell_group = getpgrp();
  if (setpgid(0, 0) != 0) return;
  HandTerminalTo(getpgrp());
  std::atexit([] { HandTerminalTo(g_shell_group); });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "glyphs";
  if (const char* pidfile = std::getenv("QUORL_DEMO_PIDFILE")) {
    std::ofstream(pidfile) << getpid() << "\n";
  }
  if (std::getenv("QUORL_DEMO_OWN_PROCESS_GROUP")) BecomeForegroundJob();
  auto host = MakeTerminalHost();
  Console console(*host);
  InstallProgramEnd(&console, [] {});
  if (mode == "idle")
    Idle(console);
  else if (mode == "keys")
    Keys(console);
  else
    Glyphs(console);
  EndProgram();
}
