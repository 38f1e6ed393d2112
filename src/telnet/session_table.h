// The listener's book of running sessions: which process serves which node, and how many calls
// each address has open. Nodes are the lowest free numbers from 1 to the session limit, so a
// board's nodes/N/ folders stay few and are reused. The nodes in use and the counts per address
// are read from the sessions themselves, which are few (the limit is at most 999) and asked only
// when a call comes in.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl::telnet {

// What `address` counts as for the per-address limits: an IPv6 address by its /64 (one
// household's devices share one), anything else as it is.
std::string CountedAs(const std::string& address);

class SessionTable {
 public:
  SessionTable(int max_sessions, int max_per_address);

  // The node a new call would get, or nullopt when the board is full or `address` (or its /64)
  // has its share already. With `count_address` false (the raw port, whose callers all come from
  // loopback) only the session limit applies.
  std::optional<int> FreeNode(const std::string& address, bool count_address) const;

  void Add(pid_t pid, int node, const std::string& address, bool count_address);
  // Forgets the session of `pid`; its node, or nullopt for a process we did not start.
  std::optional<int> Remove(pid_t pid);

  int Live() const { return static_cast<int>(sessions_.size()); }
  int FromAddress(const std::string& address) const;
  std::vector<pid_t> Pids() const;

 private:
  struct Session {
    int node;
    std::string counted_as;  // CountedAs(its address)
    bool counted;
  };
  int max_sessions_;
  int max_per_address_;
  std::map<pid_t, Session> sessions_;
};

}  // namespace quorl::telnet
