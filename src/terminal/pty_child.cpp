// placeholder until the pseudo-terminal runner lands
#include "terminal/pty_child.h"

namespace quorl {
SpawnResult RunChildOnPty(const std::string&, const std::vector<std::string>&,
                          const std::vector<std::string>&, Console&, Position&,
                          const std::function<void()>&) {
  return SpawnResult::kCannotStart;
}
}  // namespace quorl
