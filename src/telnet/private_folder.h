// The private folder where the listener keeps its sessions' drop files (an inetd call, which
// becomes the door, needs none: its drop file has no name): made under $TMPDIR (or /tmp) and
// removed on the way out. A process killed by SIGKILL cannot remove
// it, so every start sweeps the folders of such processes first. A live one holds a lock on the
// folder's lock file for as long as it runs (its session processes inherit it until they become
// the door), which tells a folder still in use from a leftover.
#pragma once

#include <ctime>
#include <string>

namespace quorl::telnet {

// Removes the leftover private folders in the folder that new ones go to: folders of our name
// and owner, no longer locked, and untouched for longer than `max_age` seconds before `now`.
// Then makes a new one, locked until this process ends, and names it in `folder`; false, with
// errno set and `folder` the name it could not make, on failure.
bool MakePrivateFolder(std::string& folder, std::time_t max_age);

// The sweep alone, in `parent`.
void SweepPrivateFolders(const std::string& parent, std::time_t now, std::time_t max_age);

}  // namespace quorl::telnet
