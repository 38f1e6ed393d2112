// Whatever a visitor writes into X-Forwarded-For, and whatever peer and proxy list come with it,
// the address a web visitor counts as is the peer's own or one numeric address in its canonical
// spelling: never a crash, and never text of the visitor's own making.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telnet/web_address.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is "peer \n trusted list \n header"; missing parts are empty.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t first = bytes.find('\n');
  const std::string peer(bytes.substr(0, first));
  const std::string_view rest = first == std::string_view::npos ? "" : bytes.substr(first + 1);
  const std::size_t second = rest.find('\n');
  const std::string_view list = rest.substr(0, second);
  const std::string_view header = second == std::string_view::npos ? "" : rest.substr(second + 1);

  const auto trusted = quorl::telnet::ParseAddressList(list);
  if (trusted)
    for (const std::string& address : *trusted)
      Check(quorl::telnet::CanonicalAddress(address) == address);
  const std::string visitor =
      quorl::telnet::VisitorAddress(peer, header, trusted ? *trusted : std::vector<std::string>{});
  const std::string canonical = quorl::telnet::CanonicalAddress(visitor);
  Check(visitor == peer || canonical == visitor);
  Check(visitor == peer || visitor.size() < 46);
  return 0;
}
