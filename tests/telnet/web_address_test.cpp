// Which address a web visitor counts as: the peer's, or behind a trusted proxy the last hop the
// proxy added to X-Forwarded-For.
#include "telnet/web_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorl::telnet {
namespace {

TEST(WebAddressTest, SpellsEachAddressOneWay) {
  const struct {
    std::string_view text;
    const char* canonical;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {" 192.0.2.7\t", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"[2001:DB8::1]", "2001:db8::1"},
      {"2001:db8:0:0::1", "2001:db8::1"},
      {"192.0.2.7:443", ""},
      {"192.0.2", ""},
      {"01.2.3.4", ""},
      {"host.example", ""},
      {"", ""},
      {"[::1", ""},
      {"unknown", ""},
      {std::string_view("1.2.3.4\0x", 9), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalAddress(c.text), c.canonical) << c.text;
}

TEST(WebAddressTest, ReadsTheTrustedProxies) {
  EXPECT_EQ(ParseAddressList("127.0.0.1, ::1"), (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(ParseAddressList("10.0.0.1,"), std::nullopt);
  EXPECT_EQ(ParseAddressList(""), std::nullopt);
  EXPECT_EQ(ParseAddressList("10.0.0.1,proxy"), std::nullopt);
}

TEST(WebAddressTest, BelievesTheHeaderFromTrustedProxiesOnly) {
  const std::vector<std::string> trusted = {"127.0.0.1", "2001:db8::9"};
  const struct {
    const char* peer;
    std::optional<std::string_view> header;
    const char* visitor;
  } cases[] = {
      {"127.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"127.0.0.1", "203.0.113.5, 198.51.100.1", "198.51.100.1"},  // the last hop, not the first
      {"127.0.0.1", "203.0.113.5, 192.0.2.80, 198.51.100.1", "198.51.100.1"},  // nor the middle
      {"127.0.0.1", "203.0.113.5,192.0.2.80 , 198.51.100.1", "198.51.100.1"},
      {"127.0.0.1", "198.51.100.1,2001:DB8::5 ", "2001:db8::5"},
      {"::ffff:127.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"2001:db8::9", "[2001:db8::7]", "2001:db8::7"},
      {"127.0.0.1", std::nullopt, "127.0.0.1"},
      {"127.0.0.1", "", "127.0.0.1"},  // nothing usable: the proxy itself
      {"127.0.0.1", "198.51.100.1, junk", "127.0.0.1"},
      {"192.0.2.50", "198.51.100.1", "192.0.2.50"},  // not a trusted proxy: the header is ignored
      {"::ffff:192.0.2.50", "198.51.100.1", "192.0.2.50"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VisitorAddress(c.peer, c.header, trusted), c.visitor)
        << c.peer << " / " << c.header.value_or("(none)");
  EXPECT_EQ(VisitorAddress("127.0.0.1", "198.51.100.1", {}), "127.0.0.1");
}

TEST(WebAddressTest, SpellsEachOriginOneWay) {
  const struct {
    std::string_view text;
    const char* canonical;
  } cases[] = {
      {"http://intro.example.org", "http://intro.example.org:80"},
      {"HTTPS://Intro.Example.ORG", "https://intro.example.org:443"},
      {"https://intro.example.org:8443", "https://intro.example.org:8443"},
      {"http://127.0.0.1:08080", "http://127.0.0.1:8080"},
      {"http://[2001:DB8::1]:81", "http://[2001:db8::1]:81"},
      {"null", ""},
      {"file://", ""},
      {"ftp://intro.example.org", ""},
      {"https://intro.example.org/", ""},
      {"https://user@intro.example.org", ""},
      {"https://intro.example.org:", ""},
      {"https://intro.example.org:0", ""},
      {"https://intro.example.org:65536", ""},
      {"https://intro.example.org:1:2", ""},
      {"http://[2001:db8::1", ""},
      {"http://[intro]:80", ""},
      {"http://", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalOrigin(c.text), c.canonical) << c.text;
  EXPECT_EQ(ParseOriginList("https://a.example, http://b.example:8080"),
            (std::vector<std::string>{"https://a.example:443", "http://b.example:8080"}));
  EXPECT_EQ(ParseOriginList("https://a.example,"), std::nullopt);
}

}  // namespace
}  // namespace quorl::telnet
