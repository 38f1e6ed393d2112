// quorl-telnetd's command line.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorl::telnet {

struct Endpoint {
  std::string host;  // a numeric address (IPv6 without brackets) or a name such as localhost
  int port = 0;      // 0: any free port, reported at start
};

struct Options {
  Endpoint listen{"127.0.0.1", 2323};
  std::optional<Endpoint> raw_listen;  // sessions without telnet, for a web bridge; loopback only
  std::optional<Endpoint> web;         // the web page and its visitors' WebSockets
  std::vector<Endpoint> ssh;           // callers over SSH
  std::vector<std::string> ssh_host_keys;  // empty: our own key in the state folder
  std::string web_root;                    // the page's files; empty: beside us, or share/quorl/web
  std::vector<std::string> trusted_proxies;  // whose X-Forwarded-For names the visitor
  std::vector<std::string> web_origins;      // pages elsewhere that may open a WebSocket
  std::string tls_cert;                      // with tls_key: the web front speaks https and wss
  std::string tls_key;
  int max_sessions = 16;
  int max_per_address = 4;
  int backlog = 0;  // calls the kernel holds until they are accepted; 0: the system's maximum
  std::string door_program;  // empty: quorl beside quorl-telnetd
  std::string folder;        // the door's folder; empty: the current one
  std::string idle_minutes;  // as the door's --idle takes it; empty: the door's own default
  bool inetd = false;        // one call on standard input, started by inetd or systemd
  int node = 0;              // with --inetd; 0: the lowest free node
  std::string on_save;       // passed to the door as --on-save; empty: none
  int on_save_limit = 0;     // passed to the door as --on-save-limit; 0: the door's own
  bool help = false;
  bool version = false;
};

// The options, or a one-line message naming what is wrong.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args);

// "HOST:PORT" or "[IPv6]:PORT".
std::optional<Endpoint> ParseEndpoint(const std::string& text);

std::string_view UsageText();

}  // namespace quorl::telnet
