// Where the running program lives, for the companions installed with it: the command
// interpreter beside it (bin/quorl-command) and the shared files of the installation
// (share/quorl/ beside bin/); and where the local program runs for a user who starts the
// installed program in a folder without its pictures.
#pragma once

#include <string>

namespace quorl {

// The folder of the running program's file, from /proc/self/exe; empty when it cannot be told.
std::string ProgramFolder();

// The file `name` in the running program's folder; `name` alone when that cannot be told.
std::string ProgramBesideUs(const std::string& name);

// The installation's shared files: share/quorl in the folder above the program's; empty when
// the program's folder cannot be told.
std::string InstalledDataFolder();

// The user's own folder of the program: $XDG_DATA_HOME/quorl where that is an absolute path,
// else ~/.local/share/quorl (the home from HOME, else the password database); empty when there
// is no home.
std::string UsersDataFolder();

// Where the local program runs, and so the root of drive C: where its applications are saved.
struct LocalPlace {
  std::string folder;
  bool users = false;  // the user's own folder instead of the start folder
  std::string error;   // why the user's folder could not be used; the start folder is then kept
};

// The start folder when it holds any of the four pictures (partN.dat, or the partN.com of a run
// that did not end through its exit screen, in any letter case), or when `installed` does not
// hold all four partN.dat. Otherwise `users`, made when missing (mode 0700, with its parents),
// with a copy of each installed picture it has neither as .dat nor as .com.
LocalPlace ChooseLocalPlace(const std::string& start, const std::string& installed,
                            const std::string& users);

// The local program's place for this process, from the current folder, the installation and
// the user's folder: made the current folder when it is the user's, and its path returned. The
// line that names it, or why it could not be used, goes to the error log, which holds it until
// the terminal is put back.
std::string EnterLocalPlace();

}  // namespace quorl
