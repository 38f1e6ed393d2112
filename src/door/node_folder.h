// A folder of its own for each session. The intro renames its four companion pictures while it
// runs (part1.dat to part1.com and back), so two callers in one folder would rename each other's
// pictures. Each session therefore runs in nodes/N/ under the door's folder, with fresh copies
// of the door's four pictures; the door's own pictures are only ever read.
//
// A node folder belongs to one session at a time: the session holds an flock() on the folder's
// lock file until it ends (the kernel lets go when the process does, however it ends). A second
// session that claims the same node, as a misconfigured board may start it, finds the lock taken
// and goes on to nodes/N-2/, then nodes/N-3/, and so on. Folder names are made from the node's
// number alone, never from text out of a drop file.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace quorl {

inline constexpr const char* kNodesFolder = "nodes";
inline constexpr const char* kApplicationsFolder = "applications";
inline constexpr const char* kNodeLockFile = "session.lock";
// How many sessions may share one node number before the door gives up.
inline constexpr int kMaxSessionsPerNode = 32;

struct NodeFolder {
  std::string path;  // the folder, under the door's folder
  std::string name;  // "7", or "7-2" for the second session on node 7
  int lock_fd = -1;  // held for the whole session; close-on-exec
};

// Claims a node folder for `node` (made where missing) and puts fresh copies of part1.dat to
// part4.dat from `door_folder` into it, replacing whatever a session before left there; a
// picture the door's folder does not have is taken from `installed_pictures` (the installation's
// shared files), where given. A one-line message when the folder cannot be made or a picture is
// missing from both.
std::variant<NodeFolder, std::string> ClaimNodeFolder(const std::string& door_folder, int node,
                                                      const std::string& installed_pictures = {});

// Makes the folder `path` where it is missing; a one-line message when that fails.
std::optional<std::string> MakeFolder(const std::string& path);

}  // namespace quorl
