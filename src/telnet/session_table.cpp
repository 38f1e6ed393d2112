/*
 * Keeps the running sessions by process id, and from them decides whether a call may start and on
 * which node. FreeNode() reserves nothing: Add() has to record the session before the next
 * FreeNode(), or two calls get the same node. Remove() makes the node free again.
 */
#include "telnet/session_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace quorl::telnet {

// IPv4 addresses, mapped ones and text that does not parse count as they stand. Other IPv6
// addresses lose their last 8 bytes: "2001:db8:1:2:3::9" becomes "2001:db8:1:2::/64".
std::string CountedAs(const std::string& address) {
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1 || IN6_IS_ADDR_V4MAPPED(&v6)) return address;
  std::memset(&v6.s6_addr[8], 0, 8);
  char out[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &v6, out, sizeof out) == nullptr) return address;
  return std::string(out) + "/64";
}

SessionTable::SessionTable(int max_sessions, int max_per_address)
    : max_sessions_(max_sessions), max_per_address_(max_per_address) {}

std::optional<int> SessionTable::FreeNode(const std::string& address, bool count_address) const {
  if (Live() >= max_sessions_) return std::nullopt;
  if (count_address && FromAddress(address) >= max_per_address_) return std::nullopt;
  // Nodes start at 1, hence the extra slot. They index this vector, so Add() must be given only
  // nodes from 1 to max_sessions_.
  std::vector<bool> used(static_cast<std::size_t>(max_sessions_) + 1, false);
  for (const auto& [pid, session] : sessions_) used[static_cast<std::size_t>(session.node)] = true;
  for (int node = 1; node <= max_sessions_; ++node)
    if (!used[static_cast<std::size_t>(node)]) return node;
  return std::nullopt;
}

void SessionTable::Add(pid_t pid, int node, const std::string& address, bool count_address) {
  sessions_[pid] = Session{node, CountedAs(address), count_address};
}

std::optional<int> SessionTable::Remove(pid_t pid) {
  const auto it = sessions_.find(pid);
  if (it == sessions_.end()) return std::nullopt;
  const int node = it->second.node;
  sessions_.erase(it);
  return node;
}

int SessionTable::FromAddress(const std::string& address) const {
  const std::string counted_as = CountedAs(address);
  int count = 0;
  // Sessions added without count_address still hold a node but do not weigh on their address.
  for (const auto& [pid, session] : sessions_)
    if (session.counted && session.counted_as == counted_as) ++count;
  return count;
}

std::vector<pid_t> SessionTable::Pids() const {
  std::vector<pid_t> pids;
  for (const auto& [pid, session] : sessions_) pids.push_back(pid);
  return pids;
}

}  // namespace quorl::telnet
