#include "telnet/session_table.h"

namespace quorl::telnet {

SessionTable::SessionTable(int max_sessions, int max_per_address)
    : max_sessions_(max_sessions),
      max_per_address_(max_per_address),
      node_used_(static_cast<std::size_t>(max_sessions) + 1, false) {}

std::optional<int> SessionTable::FreeNode(const std::string& address, bool count_address) const {
  if (Live() >= max_sessions_) return std::nullopt;
  if (count_address && FromAddress(address) >= max_per_address_) return std::nullopt;
  for (int node = 1; node <= max_sessions_; ++node)
    if (!node_used_[static_cast<std::size_t>(node)]) return node;
  return std::nullopt;
}

void SessionTable::Add(pid_t pid, int node, const std::string& address, bool count_address) {
  sessions_[pid] = Session{node, address, count_address};
  node_used_[static_cast<std::size_t>(node)] = true;
  if (count_address) ++per_address_[address];
}

std::optional<int> SessionTable::Remove(pid_t pid) {
  const auto it = sessions_.find(pid);
  if (it == sessions_.end()) return std::nullopt;
  const Session session = it->second;
  sessions_.erase(it);
  node_used_[static_cast<std::size_t>(session.node)] = false;
  if (session.counted) {
    const auto count = per_address_.find(session.address);
    if (count != per_address_.end() && --count->second <= 0) per_address_.erase(count);
  }
  return session.node;
}

int SessionTable::FromAddress(const std::string& address) const {
  const auto it = per_address_.find(address);
  return it == per_address_.end() ? 0 : it->second;
}

std::vector<pid_t> SessionTable::Pids() const {
  std::vector<pid_t> pids;
  for (const auto& [pid, session] : sessions_) pids.push_back(pid);
  return pids;
}

}  // namespace quorl::telnet
