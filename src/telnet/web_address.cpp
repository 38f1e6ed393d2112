#include "telnet/web_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace quorl::telnet {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string CanonicalAddress(std::string_view text) {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != text.npos) return {};
  const std::string zeroed(text);  // inet_pton reads up to a NUL
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (inet_pton(AF_INET, zeroed.c_str(), &v4) == 1)
    return inet_ntop(AF_INET, &v4, out, sizeof out) != nullptr ? out : "";
  in6_addr v6{};
  if (inet_pton(AF_INET6, zeroed.c_str(), &v6) != 1) return {};
  if (IN6_IS_ADDR_V4MAPPED(&v6))
    return inet_ntop(AF_INET, &v6.s6_addr[12], out, sizeof out) != nullptr ? out : "";
  return inet_ntop(AF_INET6, &v6, out, sizeof out) != nullptr ? out : "";
}

std::optional<std::vector<std::string>> ParseAddressList(std::string_view text) {
  std::vector<std::string> addresses;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string address = CanonicalAddress(text.substr(0, comma));
    if (address.empty()) return std::nullopt;
    addresses.push_back(address);
    if (comma == std::string_view::npos) return addresses;
    text.remove_prefix(comma + 1);
  }
}

std::string VisitorAddress(const std::string& peer, std::optional<std::string_view> forwarded_for,
                           const std::vector<std::string>& trusted) {
  const std::string from = CanonicalAddress(peer);
  const std::string& own = from.empty() ? peer : from;
  if (!forwarded_for || std::find(trusted.begin(), trusted.end(), own) == trusted.end()) return own;
  const std::size_t comma = forwarded_for->rfind(',');
  const std::string_view last =
      comma == std::string_view::npos ? *forwarded_for : forwarded_for->substr(comma + 1);
  const std::string hop = CanonicalAddress(last);
  return hop.empty() ? own : hop;
}

}  // namespace quorl::telnet
