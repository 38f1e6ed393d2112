// Which address a web visitor counts as for the per-address limit. A visitor reaching us straight
// is its peer; one coming through a reverse proxy that the sysop trusts is the address that proxy
// saw, the last hop it added to X-Forwarded-For. The header is believed from those proxies only:
// anyone else could write any address there.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::telnet {

// A peer's address as text, in the spelling CanonicalAddress gives (an IPv4-mapped IPv6 address
// as IPv4: one caller, one address); "?" for one of another family.
std::string AddressText(const sockaddr_storage& address);

// A numeric IPv4 or IPv6 address in one spelling (IPv4-mapped IPv6 as IPv4, IPv6 in its short
// form, brackets allowed), or empty when `text` is no such address.
std::string CanonicalAddress(std::string_view text);

// "ADDR[,ADDR...]": the addresses, canonical, or nullopt when one of them is no numeric address.
std::optional<std::vector<std::string>> ParseAddressList(std::string_view text);

// The visitor's address: the last hop of `forwarded_for` (the header's text, all of its lines
// joined with commas) when `peer` is one of `trusted` and that hop is a numeric address;
// otherwise `peer` itself.
std::string VisitorAddress(const std::string& peer, std::optional<std::string_view> forwarded_for,
                           const std::vector<std::string>& trusted);

// A web page's origin, "scheme://host:port", in one spelling: the scheme and host in lower case
// and the port always named (80 for http, 443 for https). Empty when `text` is no http or https
// origin ("null", anything with a path, user or query, an unusable port).
std::string CanonicalOrigin(std::string_view text);

// "ORIGIN[,ORIGIN...]": the origins, canonical, or nullopt when one of them is no origin.
std::optional<std::vector<std::string>> ParseOriginList(std::string_view text);

}  // namespace quorl::telnet
