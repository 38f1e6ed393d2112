// Whatever a visitor writes into X-Forwarded-For, and whatever peer and proxy list come with it,
// the address a web visitor counts as is the peer's own or one numeric address in its canonical
// spelling: never a crash, and never text of the visitor's own making. The same for the origin
// its page claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telnet/session_table.h"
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

  // Any Origin a browser, or anyone, sends: an origin in one spelling, which spells itself, or
  // nothing; and never one with a path, a user or a space in it.
  const std::string origin = quorl::telnet::CanonicalOrigin(header);
  Check(origin.empty() || quorl::telnet::CanonicalOrigin(origin) == origin);
  Check(origin.find_first_of("/@ ?#", origin.find("://") + 3) == std::string::npos);
  // And the /64 an address counts as, for anything the front or the listener is given.
  const std::string counted = quorl::telnet::CountedAs(visitor);
  Check(counted == visitor || counted.size() <= 46);
  return 0;
}
