#include "door/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>

#include "console/drive.h"
#include "console/files.h"
#include "door/connection.h"
#include "door/door_host.h"
#include "door/door_options.h"
#include "door/drop_file.h"
#include "door/node_folder.h"
#include "sysop/delivery.h"
#include "sysop/error_log.h"
#include "terminal/program_place.h"
#include "terminal/terminal_host.h"

namespace quorl {

namespace {

// The node number when neither the drop file nor --node gives one.
constexpr int kDefaultNode = 1;

// A door's refusal goes where its other lines go: never onto a caller's terminal.
[[noreturn]] void Refuse(int status, const std::string& message) {
  error_log::Line("quorl: " + message);
  error_log::FlushWaiting();
  std::exit(status);
}

template <typename T, typename Error>
T Take(std::variant<T, Error> result, int status) {
  if (const Error* error = std::get_if<Error>(&result)) {
    if constexpr (std::is_same_v<Error, std::string>)
      Refuse(status, *error);
    else
      Refuse(status, error->message);
  }
  return std::move(std::get<T>(result));
}

// Writes `line` to the caller, for at most two seconds; whatever fails, fails quietly.
void TellCaller(const ConnectionPlan& plan, std::string_view line) {
  signal(SIGPIPE, SIG_IGN);  // a caller gone fails the write
  Connection connection(plan, nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!line.empty() && std::chrono::steady_clock::now() < until) {
    std::size_t written = 0;
    switch (connection.WriteSome(line, written)) {
      case Connection::WriteResult::kWrote:
        line.remove_prefix(written);
        break;
      case Connection::WriteResult::kWouldBlock: {
        pollfd out{plan.out_fd, POLLOUT, 0};
        poll(&out, 1, 100);
        break;
      }
      case Connection::WriteResult::kInterrupted:
        break;
      case Connection::WriteResult::kGone:
        return;
    }
  }
}

// The on-save program as the options name it. One named by a path is taken from the folder the
// program was started in, whichever folder it runs in afterwards; a bare name is looked up in
// PATH when it runs. One that cannot be run is refused now, not at the first save.
SaveHook SaveHookOf(const DoorOptions& options) {
  SaveHook hook;
  if (options.on_save.empty()) return hook;
  hook.program = options.on_save;
  std::error_code ignored;
  if (hook.program.find('/') != std::string::npos)
    hook.program = std::filesystem::absolute(hook.program, ignored).string();
  hook.limit = options.on_save_limit;
  if (const std::string problem = SaveProgramProblem(hook.program); !problem.empty())
    Refuse(kDoorUsageStatus, problem);
  return hook;
}

// The sysop's command: the records of a door's folder (or of its applications/) still marked
// pending, tried now; 0 when none is left marked.
[[noreturn]] void DeliverPending(const DoorOptions& options) {
  const SaveHook hook = SaveHookOf(options);
  std::string folder = options.deliver_folder;
  std::error_code ignored;
  if (!std::filesystem::is_directory(folder + "/" + delivery::kPendingFolder, ignored) &&
      std::filesystem::is_directory(folder + "/" + kApplicationsFolder, ignored))
    folder += std::string("/") + kApplicationsFolder;
  if (!std::filesystem::is_directory(folder, ignored))
    Refuse(kDoorUsageStatus, "--deliver-pending: no folder " + options.deliver_folder);
  folder = std::filesystem::absolute(folder, ignored).lexically_normal().string();
  const int left = delivery::DeliverPendingNow(hook, folder);
  if (left > 0)
    error_log::Line("quorl: " + std::to_string(left) + (left == 1 ? " record" : " records") +
                    " still pending in " + folder + "/" + delivery::kPendingFolder);
  std::exit(left > 0 ? 1 : 0);
}

// The words of a door's command line, before they are read: where standard error is the
// caller's, even a bad option is named in the log rather than on the caller's screen.
bool LooksLikeADoor(std::span<const std::string_view> args) {
  for (std::string_view arg : args)
    if (arg == "--door" || arg.starts_with("--door=")) return true;
  return false;
}

// Standard input where it is a connection (inetd's, handed on to us by quorl-telnetd), else -1:
// standard error may be the same one.
int ConnectionOnStandardInput() {
  struct stat st {};
  return fstat(STDIN_FILENO, &st) == 0 && S_ISSOCK(st.st_mode) ? STDIN_FILENO : -1;
}

// The session's node folder, its lock held until the process ends.
NodeFolder g_node_folder;

}  // namespace

std::unique_ptr<Host> StartLocalSession(const SaveHook& on_save) {
  // The folder the program starts in is the root of drive C:, or the user's own folder where
  // the start folder has no pictures and the installation has.
  OpenDriveRoot(EnterLocalPlace());
  SweepLeftoverSaves(DriveRootFd(), std::time(nullptr));
  return MakeTerminalHost(on_save);
}

std::unique_ptr<Host> StartDoorSession(std::span<const std::string_view> args,
                                       bool standard_io_open) {
  if (LooksLikeADoor(args)) error_log::SendToSyslogWhereCallerSees({ConnectionOnStandardInput()});
  const DoorOptions options = Take(ParseDoorOptions(args), kDoorUsageStatus);
  if (options.action == DoorOptions::Action::kHelp) {
    std::fputs(DoorUsage().c_str(), stdout);
    std::exit(0);
  }
  if (options.action == DoorOptions::Action::kVersion) {
    std::printf("%.*s\n", static_cast<int>(kProgramVersion.size()), kProgramVersion.data());
    std::exit(0);
  }
  if (options.action == DoorOptions::Action::kLocal) return StartLocalSession(SaveHookOf(options));
  if (options.action == DoorOptions::Action::kDeliverPending) DeliverPending(options);

  // Taken now, while the current folder is still the one the door was started in.
  SaveHook on_save = SaveHookOf(options);

  const DropFile drop = Take(
      ReadDropFile(options.drop_path, std::getenv("BBSDEV_DRP"), options.node, std::time(nullptr)),
      kDoorUsageStatus);
  const ConnectionPlan plan =
      Take(PlanConnection(drop, options.socket, standard_io_open), kDoorUsageStatus);
  error_log::SendToSyslogWhereCallerSees({plan.in_fd, plan.out_fd});

  // The door's folder is the one it was started in: it holds the four pictures, and gets the
  // node folders and the applications folder. Should it not hold the session (a full disk, a
  // picture missing), the caller, who is there by now, hears so before the board takes over.
  const auto cannot_hold = [&plan](const std::string& message) {
    TellCaller(plan, kCannotStartLine);
    Refuse(kDoorSetUpStatus, message);
  };
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) cannot_hold("cannot tell the current folder");
  const std::string door_folder = cwd;
  const int node = drop.node.value_or(options.node.value_or(kDefaultNode));
  // A door's folder without pictures takes those of the installation, where there is one.
  std::string installed = InstalledDataFolder();
  std::error_code ignored;
  if (!std::filesystem::is_directory(installed, ignored)) installed.clear();
  auto claimed = ClaimNodeFolder(door_folder, node, installed);
  if (const auto* error = std::get_if<std::string>(&claimed)) cannot_hold(*error);
  g_node_folder = std::move(std::get<NodeFolder>(claimed));
  const std::string applications = door_folder + "/" + kApplicationsFolder;
  if (auto error = MakeFolder(applications)) cannot_hold(*error);
  // Saved applications of every node land in one folder: the root of drive C:, held open from
  // here on. The companion renames run in the node folder, the current directory.
  UniqueFd applications_fd(
      open(applications.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!applications_fd.Valid() || !SetDriveRoot(applications_fd.Get()))
    cannot_hold("cannot open " + applications);
  SweepLeftoverSaves(DriveRootFd(), std::time(nullptr));
  if (chdir(g_node_folder.path.c_str()) != 0) cannot_hold("cannot enter " + g_node_folder.path);
  // Records whose word did not get out before (a program that failed, a session stopped) are
  // tried again at every start.
  delivery::StartTries(on_save, applications, delivery::Try::kAtStart, /*detached=*/true);

  DoorHostOptions host;
  host.connection = plan;
  host.telnet = options.telnet;
  host.utf8 = options.utf8 || drop.utf8.value_or(false);
  host.bbs_terminal = drop.cterm;
  host.xterm_like = host.utf8;
  // The size the board gives on the command line, else in the drop file; a side it does not
  // know leaves the size to the pseudo-terminal.
  if (options.size && options.size->rows > 0 && options.size->columns > 0) {
    host.rows = options.size->rows;
    host.columns = options.size->columns;
  } else if (drop.rows && drop.columns) {
    host.rows = drop.rows;
    host.columns = drop.columns;
  }
  host.idle_limit = options.idle_limit;
  if (drop.time_left) host.time_left = std::chrono::milliseconds(*drop.time_left);
  host.alias = drop.alias;
  host.on_save = std::move(on_save);
  host.on_save.node = std::to_string(node);
  host.on_save.alias = drop.alias;
  host.on_save.board = drop.board;
  return MakeDoorHost(host);
}

}  // namespace quorl
