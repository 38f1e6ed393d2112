// Handing a call to the door: the drop file that describes it and the door's command line.
//
// The drop file is a BBSDEV.DRP in a folder private to the session. Everything in it is ours:
// the connection's socket number, the size and character set we found, the node; the caller's
// name is the alias "guest", since a telnet caller has not logged in anywhere (an SSH caller's
// user name, cleaned, where it gave one), and nothing else the caller sent (its terminal type
// included) is written into the file or into a path.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace quorl::telnet {

struct CallDescription {
  int socket = -1;
  int node = 1;
  int width = 80;
  int height = 25;
  bool utf8 = false;
  int cterm_version = -1;       // -1: not CTerm
  std::time_t logoff = 0;       // when the call's time is up
  std::string alias = "guest";  // printable, one line
};

// The drop file's 19 lines, each ended by CR LF.
std::string BbsdevDrp(const CallDescription& call);

// Writes BBSDEV.DRP into `folder` (which must exist), readable by its owner only, never over an
// existing file. The file's path, or empty on failure.
std::string WriteDropFile(const std::string& folder, const CallDescription& call);

// Writes BBSDEV.DRP into a file of no name, gone with the last descriptor to it, for a door that
// replaces this process and so leaves nothing to tidy up: the descriptor, inheritable, or -1 on
// failure. The door opens it again by UnnamedDropFilePath.
int WriteUnnamedDropFile(const CallDescription& call);
std::string UnnamedDropFilePath(int fd);

struct DoorCommand {
  std::string program;    // the quorl binary
  std::string drop_file;  // empty: the one that BBSDEV_DRP names
  int socket = -1;
  bool telnet = true;
  bool utf8 = false;
  int node = 1;
  std::string idle_minutes;  // the door's --idle; empty: the door's own default
  std::string on_save;       // the door's --on-save program; empty: none
  int on_save_limit = 0;     // its --on-save-limit in seconds; 0: the door's own default
};

// The door's argv, program first.
std::vector<std::string> DoorArguments(const DoorCommand& command);

// Replaces this process with the door. The socket is made inheritable; standard input and output
// go to /dev/null unless they are the socket itself. (The door itself takes our command
// interpreter beside it where COMSPEC is unset.) Returns only when exec failed.
void ExecDoor(const DoorCommand& command);

}  // namespace quorl::telnet
