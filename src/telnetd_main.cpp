// quorl-telnetd: the intro for callers over telnet (and, through a web bridge, in a browser),
// one door session per connection, run in the folder it is started in.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "telnet/daemon.h"
#include "telnet/options.h"

int main(int argc, char** argv) {
  using namespace quorl::telnet;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = ParseOptions(args);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "quorl-telnetd: %s (see --help)\n", error->c_str());
    return 2;
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    std::fputs(std::string(UsageText()).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("quorl-telnetd 1.0");
    return 0;
  }
  return options.inetd ? RunInetd(options) : RunListener(options);
}
