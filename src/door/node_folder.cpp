/*
 * Gives a session a locked folder of its own under the door's folder and fills it with four
 * pictures. ClaimNodeFolder makes the parent folder, then tries numbered names until flock()
 * succeeds on one; only then does FreshPictures clear out old copies and write new ones, so a
 * running session's pictures are left alone. Failures come back as one-line messages, and the lock
 * passes to the caller as a raw descriptor.
 */
#include "door/node_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/drive.h"

namespace quorl {

namespace {

constexpr int kPictures = 4;

std::string Failed(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::optional<std::string> CopyFile(const std::string& from, const std::string& to) {
  UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (in.Get() < 0) return Failed("cannot read", from);
  // O_NOFOLLOW makes the open fail if the last part of `to` is a symbolic link, so the copy does
  // not land in the link's target.
  UniqueFd out(
      open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644));
  if (out.Get() < 0) return Failed("cannot write", to);
  char buffer[16384];
  for (;;) {
    ssize_t n = read(in.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed("cannot read", from);
    if (n == 0) break;
    // write() may take less than it is given: of 16384 bytes it may accept 4096, and the next pass
    // sends the other 12288.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out.Get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Failed("cannot write", to);
      done += w;
    }
  }
  return std::nullopt;
}

// Every entry of `folder` that is `name` in some letter case is removed.
void RemoveIgnoringCase(const std::string& folder, const std::string& name) {
  // Each pass removes one spelling, such as PART1.DAT and then part1.dat; the bound keeps the loop
  // finite, and a failed unlink ends it without a message.
  for (int tries = 0; tries < 16; ++tries) {
    const std::optional<std::string> entry = FindEntryIgnoringCase(folder, name);
    if (!entry || unlink((folder + "/" + *entry).c_str()) != 0) return;
  }
}

std::optional<std::string> FreshPictures(const std::string& door_folder,
                                         const std::string& installed, const std::string& node) {
  for (int n = 1; n <= kPictures; ++n) {
    const std::string base = "part" + std::to_string(n);
    // The door's own picture is a .dat; a .com where the program ran there on its own. A sysop's
    // redrawn picture in the door's folder wins over the installed one.
    std::string from = door_folder;
    std::optional<std::string> source = FindEntryIgnoringCase(door_folder, base + ".dat");
    if (!source) source = FindEntryIgnoringCase(door_folder, base + ".com");
    if (!source && !installed.empty()) {
      from = installed;
      source = FindEntryIgnoringCase(installed, base + ".dat");
    }
    if (!source) {
      std::string message = "the door's folder " + door_folder + " has no " + base + ".dat";
      if (!installed.empty()) message += ", nor has " + installed;
      return message;
    }
    // Both names go, since a session stopped between the intro's renames may have left part1.com,
    // which would otherwise sit beside the new part1.dat.
    RemoveIgnoringCase(node, base + ".com");
    RemoveIgnoringCase(node, base + ".dat");
    if (auto error = CopyFile(from + "/" + *source, node + "/" + base + ".dat")) return error;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> MakeFolder(const std::string& path) {
  // Making the folder first, instead of looking for it, lets two sessions start together: the
  // later one gets EEXIST and finds a folder there.
  if (mkdir(path.c_str(), 0755) == 0) return std::nullopt;
  if (errno != EEXIST) return Failed("cannot make the folder", path);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Failed("cannot use the folder", path);
  if (!S_ISDIR(st.st_mode)) return path + " is in the way: it is not a folder";
  return std::nullopt;
}

std::variant<NodeFolder, std::string> ClaimNodeFolder(const std::string& door_folder, int node,
                                                      const std::string& installed_pictures) {
  const std::string nodes = door_folder + "/" + kNodesFolder;
  if (auto error = MakeFolder(nodes)) return *error;
  // For node 7 with 7 and 7-2 locked, the third pass takes 7-3.
  for (int share = 1; share <= kMaxSessionsPerNode; ++share) {
    NodeFolder folder;
    folder.name = std::to_string(node);
    if (share > 1) folder.name += "-" + std::to_string(share);
    folder.path = nodes + "/" + folder.name;
    if (auto error = MakeFolder(folder.path)) return *error;
    const std::string lock = folder.path + "/" + kNodeLockFile;
    UniqueFd fd(open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644));
    if (fd.Get() < 0) return Failed("cannot open", lock);
    int locked;
    while ((locked = flock(fd.Get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      if (errno == EWOULDBLOCK) continue;  // another session has it
      return Failed("cannot lock", lock);
    }
    if (auto error = FreshPictures(door_folder, installed_pictures, folder.path)) return *error;
    // Release keeps the destructor of `fd` from closing the descriptor, which would drop the lock
    // as this function returns.
    folder.lock_fd = fd.Release();
    return folder;
  }
  return "node " + std::to_string(node) + " has " + std::to_string(kMaxSessionsPerNode) +
         " sessions already";
}

}  // namespace quorl
