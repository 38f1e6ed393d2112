// Drop files: what a bulletin board writes for a door about the caller and the connection. Four
// forms are read, each by the lines that matter to us:
//
//   DOOR32.SYS    1 comm type (0 local, 1 serial, 2 telnet), 2 handle, 4 the board, 7 alias,
//                 9 minutes left, 11 node
//   DOOR.SYS      1 COMn: (COM0: local), 4 node, 10 user name, 18 seconds left, 19 minutes
//                 left, 21 page length, 36 alias (52-line form; the 31-line form ends before it)
//   DORINFOn.DEF  4 COMn, 7 and 8 the caller's first and last name, 12 minutes left; the node is
//                 the n of the file's name (1 to 9, 0 for 10, then A for 11 and on)
//   BBSDEV.DRP    2 comm type (local, stdio, socket, ...), 3 its parameter (the socket), 4 alias,
//                 6 width, 7 height, 10 CTerm version (0: not CTerm), 11 logoff time (seconds
//                 since 1970), 12 charset, 15 the board's name, 18 node
//
// Boards write them loosely, and every one of these is read: lines ended by CR LF, LF or CR, a
// missing or an extra last line, an end-of-file mark, names in either case.
//
// The time left is clamped to a sane range, in seconds: a value of 0 or less, or one that is not
// a number, gives no time limit of the board's own; WWIV's DOOR32.SYS (line 4 starts with
// "WWIV") has seconds in its minutes line, always, and so has a minutes field above 1440 (more
// than a day) from any board; anything longer than kMaxTimeLeft, such as the 546-minute
// placeholder of older ENiGMA versions, is cut to kMaxTimeLeft. DOOR.SYS gives the seconds as
// well (line 18), which are used when they are there.
//
// Text from the file is untrusted: the alias and the board's name keep only printable bytes and at
// most kMaxAlias of them; numbers are read whole and range-checked, and anything else counts as not
// given.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorl {

enum class DropFileKind { kDoor32Sys, kDoorSys, kDorInfo, kBbsDev };

// How the board says the caller is connected.
enum class CommType { kLocal, kSerial, kTelnet, kStdio, kSocket, kOther };

inline constexpr std::chrono::seconds kMaxTimeLeft = std::chrono::hours(4);
inline constexpr std::size_t kMaxAlias = 40;
// A drop file is a few hundred bytes; anything much larger is not one.
inline constexpr std::size_t kMaxDropFileSize = 64 * 1024;

struct DropFile {
  DropFileKind kind = DropFileKind::kDoor32Sys;
  std::string path;
  CommType comm = CommType::kLocal;
  int handle = -1;  // the socket or comm handle as written; -1 when none is given
  std::string alias;
  std::string board;  // the board's name (DOOR32.SYS: its software's), where the file gives it
  std::optional<int> node;
  std::optional<std::chrono::seconds> time_left;
  std::optional<int> rows, columns;  // the caller's screen, where the file gives it
  std::optional<int> page_length;    // DOOR.SYS's rows of text per page (not the screen's size)
  std::optional<bool> utf8;          // the charset the door is to send in, where given
  bool cterm = false;                // the caller's terminal is SyncTERM's CTerm, where given
};

struct DropFileError {
  std::string message;  // one line naming the file and what is wrong with it
};

// The lines of a drop file's text, without their line ends; a text ends at an end-of-file mark.
std::vector<std::string> DropFileLines(std::string_view text);

// The kind a file name stands for, ignoring case; nothing for another name.
std::optional<DropFileKind> DropFileKindOfName(std::string_view file_name);

// Reads the text of a drop file of a known kind. `file_name` is its name without folders
// (DORINFOn.DEF carries the node in it), `now` the time for BBSDEV.DRP's logoff time.
std::variant<DropFile, DropFileError> ParseDropFile(DropFileKind kind, std::string_view text,
                                                    std::string_view file_name, std::time_t now);

// Finds and reads the drop file: `path` is the file itself or the folder that holds it; without
// a path, or in a folder that holds none, the file `bbsdev_env` names (the environment entry
// BBSDEV_DRP). In a folder the richest form wins: BBSDEV.DRP, DOOR32.SYS, DOOR.SYS, then
// DORINFOn.DEF for `node_hint`, DORINFO1.DEF, any other DORINFOn.DEF, DORINFO.DEF. A file of
// another name is read by what its first lines look like.
std::variant<DropFile, DropFileError> ReadDropFile(const std::optional<std::string>& path,
                                                   const char* bbsdev_env,
                                                   std::optional<int> node_hint, std::time_t now);

}  // namespace quorl
