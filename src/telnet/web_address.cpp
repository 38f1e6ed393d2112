/*
 * Brings addresses and origins written in different ways to one spelling, so that they can be
 * compared and counted as plain strings. CanonicalAddress and CanonicalOrigin answer unusable text
 * with an empty string, which ParseList takes as the sign to reject the whole list. VisitorAddress
 * looks the peer up among the trusted proxies by exact match, so those entries must already be
 * canonical. The functions keep no state between calls.
 */
#include "telnet/web_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace quorl::telnet {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// "ITEM[,ITEM...]", each in the spelling `canonical` gives it, or nullopt when one has none.
std::optional<std::vector<std::string>> ParseList(std::string_view text,
                                                  std::string (*canonical)(std::string_view)) {
  std::vector<std::string> items;
  // Empty text still makes one pass with an empty item, so "", "a," and "a,,b" give nullopt rather
  // than a shorter list.
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string item = canonical(text.substr(0, comma));
    if (item.empty()) return std::nullopt;
    items.push_back(item);
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    // A mapped address holds its IPv4 part in the last 4 of its 16 bytes, hence the offset 12.
    if (IN6_IS_ADDR_V4MAPPED(&a6))
      inet_ntop(AF_INET, &a6.s6_addr[12], text, sizeof text);  // one caller, one address
    else
      inet_ntop(AF_INET6, &a6, text, sizeof text);
  }
  return text;
}

std::string CanonicalAddress(std::string_view text) {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  // INET6_ADDRSTRLEN counts the closing NUL, so usable text is shorter than it. Text with a NUL
  // inside is refused, or the part before it could pass as a whole address.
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
  return ParseList(text, CanonicalAddress);
}

std::string VisitorAddress(const std::string& peer, std::optional<std::string_view> forwarded_for,
                           const std::vector<std::string>& trusted) {
  const std::string from = CanonicalAddress(peer);
  // A peer that is not numeric, such as the "?" from AddressText, keeps its own text.
  const std::string& own = from.empty() ? peer : from;
  if (!forwarded_for || std::find(trusted.begin(), trusted.end(), own) == trusted.end()) return own;
  // For "a, b" only " b" is read, and CanonicalAddress trims the blank. Earlier hops may have come
  // with the request, so the proxy does not vouch for them.
  const std::size_t comma = forwarded_for->rfind(',');
  const std::string_view last =
      comma == std::string_view::npos ? *forwarded_for : forwarded_for->substr(comma + 1);
  const std::string hop = CanonicalAddress(last);
  return hop.empty() ? own : hop;
}

std::string CanonicalOrigin(std::string_view text) {
  text = Trim(text);
  const std::size_t colon_slashes = text.find("://");
  if (colon_slashes == std::string_view::npos) return {};
  std::string scheme(text.substr(0, colon_slashes));
  std::string authority(text.substr(colon_slashes + 3));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return {};
  std::string host;
  std::string port;
  // An IPv6 host has colons of its own, so the port is looked for only after the closing bracket.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return {};
    const std::string inside = authority.substr(1, close - 1);
    in6_addr v6{};
    if (inet_pton(AF_INET6, inside.c_str(), &v6) != 1) return {};
    host = authority.substr(0, close + 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return {};
    if (!after.empty()) port = after.substr(1);
    if (!after.empty() && port.empty()) return {};
  } else {
    // A user part or path needs no check of its own: in "user:pw@host" the port becomes "pw@host"
    // and fails the digit test, and in "host/x" the slash fails the host test.
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return {};
    }
    if (host.empty()) return {};
    for (char c : host)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return {};
  }
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  // At most five digits keeps std::stoi from throwing on overflow.
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      }))
    return {};
  const int number = std::stoi(port);
  if (number < 1 || number > 65535) return {};
  // Printing the number again drops leading zeros, so ports "0080" and "80" give the same origin.
  return scheme + "://" + host + ":" + std::to_string(number);
}

std::optional<std::vector<std::string>> ParseOriginList(std::string_view text) {
  return ParseList(text, CanonicalOrigin);
}

}  // namespace quorl::telnet
