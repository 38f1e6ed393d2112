#include "telnet/web_front.h"

#include <libwebsockets.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>
#include <unordered_map>

#include "door/control_message.h"
#include "telnet/daemon.h"
#include "telnet/session_table.h"
#include "telnet/web_address.h"
#include "terminal/program_place.h"

namespace quorl::telnet {
namespace {

// The session's output waiting for a browser that is slow to take it; past this the session is
// not read until the browser catches up.
constexpr std::size_t kToVisitorLimit = 64 * 1024;
// Typed bytes waiting for a session that is busy. Once this many wait, the visitor's WebSocket is
// not read until the session has taken them: what the browser sends beyond waits in its
// connection, whose own flow control slows it, so that a visitor who floods keys costs the front
// next to nothing, as a caller who floods the door costs the door.
constexpr std::size_t kToSessionLimit = 4 * 1024;
// A WebSocket compressed with permessage-deflate is held only where a message ends (while its
// inflater has more to give, libwebsockets spins on one it is not to read), so the rest of the
// message the limit fell in is kept, up to this; anything beyond is dropped, as a PC's keyboard
// buffer drops keys. No browser's typing comes near it.
constexpr std::size_t kToSessionMost = 64 * 1024;
// While a visitor is not read, its hang-up waits behind what it sent; a ping this often makes a
// browser that has closed its end answer with a reset.
constexpr lws_usec_t kProbeMicroseconds = 200 * 1000;
// The most one WebSocket message carries, and what one read from a session takes.
constexpr std::size_t kMessage = 16 * 1024;
// A visitor whose buffer stays full this long takes nothing and is hung up.
constexpr int kStalledSeconds = 30;
// A connection gets this long for its HTTP request, and for each step of the handshake.
constexpr unsigned kRequestSeconds = 10;
// The largest request head (request line and headers together) we answer; a larger one gets
// 431. What libwebsockets holds is larger, so that it reads far enough to let us say so; past
// that it closes the connection.
constexpr std::size_t kHeadLimit = 8 * 1024;
constexpr unsigned short kHeaderBytes = 16 * 1024;
// Connections served at once (page loads, handshakes and visitors); more are closed at once.
constexpr rlim_t kMaxConnections = 2048;
// Once this share of them (in eighths) is open, the oldest that is not a visitor's WebSocket is
// closed for each new one, so that a crowd from some addresses cannot keep out the others.
constexpr rlim_t kCrowdedEighths = 7;
// Connections open at once from one address (an IPv6 address by its /64), for each session
// --max-per-address lets it have: room for a browser's parallel page loads and a few tabs.
// A trusted proxy's connections are its visitors', and are not counted so.
constexpr int kConnectionsPerSession = 8;
// A file whose name carries its hash is cached for a year; any other is asked after each time.
constexpr char kForever[] = "public, max-age=31536000, immutable";
constexpr char kRevalidate[] = "no-cache";
// How long the listener waits for the front to serve.
constexpr int kStartMilliseconds = 10000;

constexpr std::string_view kSocketPath = "/websockify";

// The messages on the control socket, front to listener: the first byte says which. The first
// is kFrontReady, with nothing after it, or kFrontFailed and the reason.
constexpr char kVisitorIn = 'V';  // followed by the address; the relay's end rides along

// One visitor: its WebSocket and our end of the relay to its session, and what waits between
// them. It lives until both are closed.
struct Visitor {
  lws* socket = nullptr;
  lws* session = nullptr;
  std::string to_visitor;
  std::string to_session;
  bool session_ended = false;  // nothing more will come; close the WebSocket once drained
  bool deflate = false;        // its WebSocket is compressed
  bool held = false;           // its WebSocket is not read until the session takes its keys
  bool ping_due = false;       // a probe of a held visitor, sent when the WebSocket can take it
};

class Front {
 public:
  Front(const Options& options, int control, int signals)
      : options_(options), control_(control), signals_(signals) {}

  int Serve(const std::vector<int>& listening);

  // The WebSocket side.
  bool Wanted(lws* wsi) const;
  int Open(lws* wsi);
  int FromVisitor(Visitor& visitor, const void* in, std::size_t length);
  int ToVisitor(lws* wsi, Visitor* visitor);
  void VisitorGone(lws* wsi, Visitor* visitor);
  void Hold(Visitor& visitor, bool hold);
  void Probe(lws* wsi, Visitor& visitor);
  // The relay side.
  int FromSession(lws* wsi, Visitor* visitor);
  int ToSession(lws* wsi, Visitor* visitor);
  void SessionGone(lws* wsi, Visitor* visitor);
  // The page's files.
  int ServeFile(lws* wsi);
  // The listening sockets, the control socket and the signals.
  void AcceptAll(int listen_fd);
  void ConnectionGone(lws* wsi);
  void Sending(lws* wsi, bool sending);
  int Control(lws* wsi);

 private:
  // Each open connection from a visitor's browser, by the order it came in.
  struct Connection {
    std::string counted_as;  // its peer's address, as the per-address bound counts it
    std::uint64_t order;
    bool visitor = false;  // a visitor's WebSocket, never closed to make room
    bool sending = false;  // a file on its way: closed to make room only after the idle ones
    bool closing = false;
  };

  bool Trusted(const std::string& address) const;  // one of the proxies named, canonical
  bool FromTrustedProxy(lws* wsi) const;
  std::string AddressOf(lws* wsi) const;
  std::string OwnOrigin(lws* wsi) const;
  bool OriginAllowed(lws* wsi) const;
  void CloseOldestIdle();
  void Adopt(int fd, const char* protocol, Visitor* visitor);

  const Options& options_;
  int control_;
  int signals_;
  rlim_t fd_limit_ = 1024;
  lws_context* context_ = nullptr;
  lws_vhost* vhost_ = nullptr;
  bool stopping_ = false;
  std::map<lws*, Connection> connections_;
  std::map<std::uint64_t, lws*> by_age_;
  std::unordered_map<std::string, int> per_address_;
  std::uint64_t next_order_ = 0;
  std::string root_;
  unsigned char message_[LWS_PRE + kMessage];
};

Front& FrontOf(lws* wsi) { return *static_cast<Front*>(lws_context_user(lws_get_context(wsi))); }

Visitor* VisitorOf(lws* wsi) { return static_cast<Visitor*>(lws_get_opaque_user_data(wsi)); }

// The page's files and the visitors' WebSockets. Upgrades to anything but our path, and from
// pages elsewhere, are refused. Every connection's end passes here, whatever its protocol.
int PageCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t length) {
  Visitor* visitor = VisitorOf(wsi);
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      return FrontOf(wsi).Wanted(wsi) ? 0 : 1;
    case LWS_CALLBACK_HTTP:
      return FrontOf(wsi).ServeFile(wsi);
    case LWS_CALLBACK_HTTP_FILE_COMPLETION:
      FrontOf(wsi).Sending(wsi, false);
      return lws_http_transaction_completed(wsi) ? -1 : 0;
    case LWS_CALLBACK_WSI_DESTROY:
      FrontOf(wsi).ConnectionGone(wsi);
      return 0;
    case LWS_CALLBACK_ESTABLISHED:
      return FrontOf(wsi).Open(wsi);
    case LWS_CALLBACK_RECEIVE:
      return visitor == nullptr ? -1 : FrontOf(wsi).FromVisitor(*visitor, in, length);
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return FrontOf(wsi).ToVisitor(wsi, visitor);
    case LWS_CALLBACK_TIMER:
      if (visitor != nullptr) FrontOf(wsi).Probe(wsi, *visitor);
      return 0;
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
      // The visitor hangs up: nothing more is relayed, so that the close is answered at once
      // however much the session still sends.
    case LWS_CALLBACK_CLOSED:
      FrontOf(wsi).VisitorGone(wsi, visitor);
      return 0;
    default:
      return lws_callback_http_dummy(wsi, reason, user, in, length);
  }
}

// Our ends of the relays, the listening sockets and the control socket are descriptors we
// adopted; no visitor can reach these protocols, whatever it asks for.
int SessionCallback(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
    case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
      return 1;
    case LWS_CALLBACK_RAW_RX_FILE:
      return FrontOf(wsi).FromSession(wsi, VisitorOf(wsi));
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
      return FrontOf(wsi).ToSession(wsi, VisitorOf(wsi));
    case LWS_CALLBACK_RAW_CLOSE_FILE:
      FrontOf(wsi).SessionGone(wsi, VisitorOf(wsi));
      return 0;
    default:
      return 0;
  }
}

int ListenCallback(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  if (reason == LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION) return 1;
  if (reason == LWS_CALLBACK_RAW_RX_FILE) FrontOf(wsi).AcceptAll(lws_get_socket_fd(wsi));
  return 0;
}

int ControlCallback(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  if (reason == LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION) return 1;
  if (reason == LWS_CALLBACK_RAW_RX_FILE) return FrontOf(wsi).Control(wsi);
  return 0;
}

constexpr char kPageProtocol[] = "binary";  // what the page (and websockify before us) names
constexpr char kSessionProtocol[] = "quorl-relay";
constexpr char kListenProtocol[] = "quorl-listen";
constexpr char kControlProtocol[] = "quorl-control";

const lws_protocols kProtocols[] = {
    {kPageProtocol, PageCallback, 0, kMessage, 0, nullptr, 0},
    {kSessionProtocol, SessionCallback, 0, 0, 0, nullptr, 0},
    {kListenProtocol, ListenCallback, 0, 0, 0, nullptr, 0},
    {kControlProtocol, ControlCallback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// Art compresses well: browsers that offer permessage-deflate get it.
const lws_extension kExtensions[] = {
    {"permessage-deflate", lws_extension_callback_pm_deflate, "permessage-deflate"},
    {nullptr, nullptr, nullptr},
};

void LogError(int level, const char* line) {
  // A request head past what libwebsockets holds is a visitor's doing, closed as it should be;
  // a line for each would let anyone fill the log.
  if (std::strstr(line, "Ran out of header data space") != nullptr) return;
  if (level & LLL_ERR) std::fprintf(stderr, "quorl-telnetd: web: %s", line);
}

std::string Header(lws* wsi, lws_token_indexes token) {
  const int length = lws_hdr_total_length(wsi, token);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  if (lws_hdr_copy(wsi, text.data(), length + 1, token) < 0) return {};
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// A header that libwebsockets has no name for; `name` in lower case with its colon.
std::string CustomHeader(lws* wsi, std::string_view name) {
  const int n = static_cast<int>(name.size());
  const int length = lws_hdr_custom_length(wsi, name.data(), n);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  if (lws_hdr_custom_copy(wsi, text.data(), length + 1, name.data(), n) < 0) return {};
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// The request head's size, near enough: the request line and each header libwebsockets knows,
// name and value.
std::size_t HeadSize(lws* wsi) {
  std::size_t size = 0;
  for (int token = 0; token < WSI_TOKEN_COUNT; ++token) {
    const int length = lws_hdr_total_length(wsi, static_cast<lws_token_indexes>(token));
    if (length <= 0) continue;
    const unsigned char* name = lws_token_to_string(static_cast<lws_token_indexes>(token));
    size += static_cast<std::size_t>(length) + 2 +
            (name != nullptr ? std::strlen(reinterpret_cast<const char*>(name)) + 1 : 0);
  }
  return size;
}

// Text a visitor wrote, fit for one log line: printable ASCII, not too long.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 200)) out += c >= ' ' && c <= '~' ? c : '?';
  return out;
}

// The first of a header's comma-separated values, trimmed.
std::string FirstValue(const std::string& text) {
  std::string value = text.substr(0, text.find(','));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return value;
}

bool Front::Wanted(lws* wsi) const {
  char path[kSocketPath.size() + 2] = {};
  const int length = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI);
  if (length != static_cast<int>(kSocketPath.size()) ||
      lws_hdr_copy(wsi, path, sizeof path, WSI_TOKEN_GET_URI) != length || kSocketPath != path)
    return false;
  if (HeadSize(wsi) > kHeadLimit) {
    lws_return_http_status(wsi, 431, "Request Header Fields Too Large");
    return false;
  }
  // On the TLS port a WebSocket in the clear is no better than one from elsewhere.
  if (!options_.tls_cert.empty() && !lws_is_ssl(wsi)) return false;
  if (!OriginAllowed(wsi)) {
    lws_return_http_status(wsi, HTTP_STATUS_FORBIDDEN, nullptr);
    return false;
  }
  return true;
}

bool Front::Trusted(const std::string& address) const {
  return std::find(options_.trusted_proxies.begin(), options_.trusted_proxies.end(), address) !=
         options_.trusted_proxies.end();
}

bool Front::FromTrustedProxy(lws* wsi) const {
  if (options_.trusted_proxies.empty()) return false;
  char peer[INET6_ADDRSTRLEN + 8] = {};
  lws_get_peer_simple(wsi, peer, sizeof peer);
  return Trusted(CanonicalAddress(peer));
}

// The origin of the page this request came to: its scheme and Host, or what a trusted proxy
// says they were at its end.
std::string Front::OwnOrigin(lws* wsi) const {
  std::string scheme = lws_is_ssl(wsi) ? "https" : "http";
  std::string host = Header(wsi, WSI_TOKEN_HOST);
  if (FromTrustedProxy(wsi)) {
    const std::string proto = FirstValue(CustomHeader(wsi, "x-forwarded-proto:"));
    if (!proto.empty()) scheme = proto;
    const std::string forwarded_host = FirstValue(CustomHeader(wsi, "x-forwarded-host:"));
    if (!forwarded_host.empty()) host = forwarded_host;
  }
  return host.empty() ? std::string() : CanonicalOrigin(scheme + "://" + host);
}

// A browser names the page whose script opens a WebSocket; only our own page, and those the
// sysop named, may open a session in a visitor's name. A client that names none is no page.
bool Front::OriginAllowed(lws* wsi) const {
  if (lws_hdr_total_length(wsi, WSI_TOKEN_ORIGIN) <= 0) return true;
  const std::string given = Header(wsi, WSI_TOKEN_ORIGIN);
  const std::string origin = CanonicalOrigin(given);
  if (!origin.empty() && (origin == OwnOrigin(wsi) ||
                          std::find(options_.web_origins.begin(), options_.web_origins.end(),
                                    origin) != options_.web_origins.end()))
    return true;
  Complain("web: refused a session for a page elsewhere, " + Printable(given) + ", from " +
           AddressOf(wsi));
  return false;
}

// Only names of letters, digits, '.', '-' and '_', in folders of such names, none starting with
// a dot: nothing a visitor writes can reach outside the page's folder or its hidden files.
bool PlainPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  bool segment_start = true;
  for (char c : path.substr(1)) {
    if (c == '/') {
      if (segment_start) return false;
      segment_start = true;
      continue;
    }
    if (segment_start && c == '.') return false;
    segment_start = false;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
      return false;
  }
  return true;
}

const char* MimeType(std::string_view path) {
  static const std::pair<std::string_view, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
  };
  for (const auto& [ending, type] : kTypes)
    if (path.size() > ending.size() && path.substr(path.size() - ending.size()) == ending)
      return type;
  return "application/octet-stream";
}

// Whether a file's name carries its hash ("quorl.3fa2c1d0e9b8.js"), so that its content never
// changes under that name.
bool Hashed(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos;) {
    const std::size_t next = name.find('.', dot + 1);
    if (next == std::string_view::npos) return false;
    const std::string_view part = name.substr(dot + 1, next - dot - 1);
    if (part.size() >= 8 && std::all_of(part.begin(), part.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
        }))
      return true;
    dot = next;
  }
  return false;
}

// Whether the browser takes `coding` ("br", "gzip") by its Accept-Encoding.
bool Accepts(const std::string& accept, std::string_view coding) {
  std::string_view rest = accept;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    std::string_view name = item.substr(0, semicolon);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name != coding) continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view q = item.substr(semicolon + 1);
    while (!q.empty() && q.front() == ' ') q.remove_prefix(1);
    // "q=0", "q=0.0", "q=0.000": not taken.
    return !(q.size() >= 3 && q.substr(0, 3) == "q=0" &&
             q.find_first_not_of("0.", 2) == std::string_view::npos);
  }
  return false;
}

bool AddHeader(lws* wsi, const char* name, const std::string& value, unsigned char** p,
               unsigned char* end) {
  return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), p, end) == 0;
}

int Done(lws* wsi) { return lws_http_transaction_completed(wsi) ? -1 : 0; }

// One of the page's files, compressed where the build made a compressed copy beside it and the
// browser takes it, with an ETag from its size and time, and cacheable by its name.
int Front::ServeFile(lws* wsi) {
  const bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
  if (HeadSize(wsi) > kHeadLimit) {
    lws_return_http_status(wsi, 431, "Request Header Fields Too Large");
    return -1;
  }
  if (!head && lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) {
    lws_return_http_status(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return Done(wsi);
  }
  std::string path = Header(wsi, head ? WSI_TOKEN_HEAD_URI : WSI_TOKEN_GET_URI);
  const std::size_t query = path.find('?');
  if (query != std::string::npos) path.resize(query);
  if (!path.empty() && path.back() == '/') path += "index.html";
  struct stat plain {};
  if (!PlainPath(path) || stat((root_ + path).c_str(), &plain) != 0 || !S_ISREG(plain.st_mode)) {
    lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr);
    return Done(wsi);
  }
  const std::string accept = Header(wsi, WSI_TOKEN_HTTP_ACCEPT_ENCODING);
  std::string file = root_ + path;
  std::string coding;
  struct stat chosen = plain;
  bool variants = false;
  for (const auto& [name, ending] : {std::pair<const char*, const char*>{"br", ".br"},
                                     std::pair<const char*, const char*>{"gzip", ".gz"}}) {
    struct stat compressed {};
    if (stat((root_ + path + ending).c_str(), &compressed) != 0 || !S_ISREG(compressed.st_mode))
      continue;
    variants = true;
    if (coding.empty() && Accepts(accept, name)) {
      coding = name;
      file = root_ + path + ending;
      chosen = compressed;
    }
  }
  char tag[96];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx%s%s\"",
                static_cast<unsigned long long>(chosen.st_size),
                static_cast<unsigned long long>(chosen.st_mtim.tv_sec) * 1000000000ULL +
                    static_cast<unsigned long long>(chosen.st_mtim.tv_nsec),
                coding.empty() ? "" : "-", coding.c_str());
  const std::string etag = tag;
  const std::string cache = Hashed(path) ? kForever : kRevalidate;

  unsigned char buffer[LWS_PRE + 1024];
  unsigned char* start = buffer + LWS_PRE;
  unsigned char* p = start;
  unsigned char* end = buffer + sizeof buffer;
  const std::string if_none_match = Header(wsi, WSI_TOKEN_HTTP_IF_NONE_MATCH);
  if (!if_none_match.empty() &&
      (if_none_match.find(etag) != std::string::npos || FirstValue(if_none_match) == "*")) {
    if (lws_add_http_header_status(wsi, HTTP_STATUS_NOT_MODIFIED, &p, end) != 0 ||
        !AddHeader(wsi, "etag:", etag, &p, end) ||
        !AddHeader(wsi, "cache-control:", cache, &p, end) ||
        (variants && !AddHeader(wsi, "vary:", "Accept-Encoding", &p, end)) ||
        lws_finalize_write_http_header(wsi, start, &p, end) != 0)
      return -1;
    return Done(wsi);
  }
  if (!AddHeader(wsi, "etag:", etag, &p, end) ||
      !AddHeader(wsi, "cache-control:", cache, &p, end) ||
      (variants && !AddHeader(wsi, "vary:", "Accept-Encoding", &p, end)) ||
      (!coding.empty() && !AddHeader(wsi, "content-encoding:", coding, &p, end)))
    return -1;
  const int n =
      lws_serve_http_file(wsi, file.c_str(), MimeType(path), reinterpret_cast<const char*>(start),
                          static_cast<int>(p - start));
  if (n < 0 || (n > 0 && lws_http_transaction_completed(wsi))) return -1;
  Sending(wsi, n == 0);
  return 0;
}

std::string Front::AddressOf(lws* wsi) const {
  char peer[INET6_ADDRSTRLEN + 8] = {};
  lws_get_peer_simple(wsi, peer, sizeof peer);
  std::optional<std::string> forwarded;
  // Each X-Forwarded-For line is a fragment of its own; their order is the lines' order.
  for (int i = 0; !options_.trusted_proxies.empty(); ++i) {
    const int length = lws_hdr_fragment_length(wsi, WSI_TOKEN_X_FORWARDED_FOR, i);
    if (length <= 0) break;
    std::string fragment(static_cast<std::size_t>(length) + 1, '\0');
    if (lws_hdr_copy_fragment(wsi, fragment.data(), length + 1, WSI_TOKEN_X_FORWARDED_FOR, i) < 0)
      break;
    fragment.resize(static_cast<std::size_t>(length));
    forwarded = forwarded ? *forwarded + "," + fragment : fragment;
  }
  return VisitorAddress(peer, forwarded, options_.trusted_proxies);
}

// A visitor's WebSocket is open: its relay is made and its end goes to the listener, which
// starts the session or writes the busy line there.
int Front::Open(lws* wsi) {
  const auto connection = connections_.find(wsi);
  if (connection != connections_.end()) connection->second.visitor = true;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const std::string address = AddressOf(wsi);
  if (!SendControlMessage(control_, kVisitorIn, address, pair[1])) {
    close(pair[0]);
    close(pair[1]);
    return -1;
  }
  close(pair[1]);
  auto* visitor = new Visitor;
  visitor->socket = wsi;
  lws_set_opaque_user_data(wsi, visitor);
  // The door's first screen is far smaller than a full window; less memory per visitor.
  visitor->deflate = lws_set_extension_option(wsi, "permessage-deflate", "mem_level", "4") != -1;
  Adopt(pair[0], kSessionProtocol, visitor);
  if (visitor->session == nullptr) {
    lws_set_opaque_user_data(wsi, nullptr);
    delete visitor;
    return -1;
  }
  return 0;
}

void Front::Adopt(int fd, const char* protocol, Visitor* visitor) {
  lws_adopt_desc_t desc{};
  desc.vh = vhost_;
  desc.type = LWS_ADOPT_RAW_FILE_DESC;
  desc.fd.filefd = fd;
  desc.vh_prot_name = protocol;
  desc.opaque = visitor;
  lws* wsi = lws_adopt_descriptor_vhost_via_info(&desc);
  if (visitor != nullptr) visitor->session = wsi;
  if (wsi == nullptr) Complain("web: cannot serve a descriptor");
}

int Front::FromVisitor(Visitor& visitor, const void* in, std::size_t length) {
  if (visitor.session == nullptr) return 0;
  std::string& waiting = visitor.to_session;
  waiting.append(static_cast<const char*>(in), std::min(length, kToSessionMost - waiting.size()));
  if (waiting.size() >= kToSessionLimit && !visitor.held &&
      (!visitor.deflate || lws_is_final_fragment(visitor.socket)))
    Hold(visitor, true);
  lws_callback_on_writable(visitor.session);
  return 0;
}

int Front::ToSession(lws* wsi, Visitor* visitor) {
  if (visitor == nullptr) return -1;
  std::string& waiting = visitor->to_session;
  if (waiting.empty()) return 0;
  const ssize_t n = send(lws_get_socket_fd(wsi), waiting.data(), waiting.size(), MSG_NOSIGNAL);
  if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
  if (n > 0) waiting.erase(0, static_cast<std::size_t>(n));
  if (!waiting.empty()) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  // All taken: the visitor is read again, what libwebsockets kept back first.
  if (visitor->held && visitor->socket != nullptr) Hold(*visitor, false);
  return 0;
}

void Front::Hold(Visitor& visitor, bool hold) {
  visitor.held = hold;
  visitor.ping_due = false;
  // Let go from the session's callback, not the visitor's own, so the change is made at once.
  lws_rx_flow_control(visitor.socket, hold ? 0 : (1 | LWS_RXFLOW_REASON_FLAG_PROCESS_NOW));
  lws_set_timer_usecs(visitor.socket, hold ? kProbeMicroseconds : LWS_SET_TIMER_USEC_CANCEL);
}

void Front::Probe(lws* wsi, Visitor& visitor) {
  if (!visitor.held || visitor.session_ended) return;
  // The ping waits until the WebSocket can take it, so a visitor who reads nothing is not probed:
  // it is no browser that has closed, and is hung up in its own time.
  visitor.ping_due = true;
  lws_callback_on_writable(wsi);
  lws_set_timer_usecs(wsi, kProbeMicroseconds);
}

int Front::FromSession(lws* wsi, Visitor* visitor) {
  if (visitor == nullptr || visitor->socket == nullptr) return -1;
  std::string& waiting = visitor->to_visitor;
  const std::size_t room = kToVisitorLimit - waiting.size();
  if (room == 0) {
    lws_rx_flow_control(wsi, 0);
    return 0;
  }
  char buffer[kMessage];
  const ssize_t n = recv(lws_get_socket_fd(wsi), buffer, std::min(room, sizeof buffer), 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (n <= 0) {
    visitor->session_ended = true;  // the session ended, or hung up on the busy line
    lws_callback_on_writable(visitor->socket);
    return -1;
  }
  waiting.append(buffer, static_cast<std::size_t>(n));
  if (waiting.size() >= kToVisitorLimit) {
    // Read no more until the browser takes some; if it takes nothing for long, it is gone.
    lws_rx_flow_control(wsi, 0);
    lws_set_timeout(visitor->socket, PENDING_TIMEOUT_USER_OK, kStalledSeconds);
  }
  lws_callback_on_writable(visitor->socket);
  return 0;
}

int Front::ToVisitor(lws* wsi, Visitor* visitor) {
  if (visitor == nullptr) return 0;  // hung up; the close is libwebsockets' to finish
  std::string& waiting = visitor->to_visitor;
  if (visitor->ping_due) {
    // One write per turn; a ping may go between our messages, each of which is whole.
    visitor->ping_due = false;
    if (lws_write(wsi, message_ + LWS_PRE, 0, LWS_WRITE_PING) < 0) return -1;
    if (!waiting.empty() || visitor->session_ended) lws_callback_on_writable(wsi);
    return 0;
  }
  if (!waiting.empty()) {
    const bool was_full = waiting.size() >= kToVisitorLimit;
    const std::size_t n = std::min(waiting.size(), kMessage);
    std::memcpy(message_ + LWS_PRE, waiting.data(), n);
    if (lws_write(wsi, message_ + LWS_PRE, n, LWS_WRITE_BINARY) < static_cast<int>(n)) return -1;
    waiting.erase(0, n);
    if (was_full && visitor->session != nullptr) {
      lws_set_timeout(wsi, NO_PENDING_TIMEOUT, 0);
      lws_rx_flow_control(visitor->session, 1);
    }
    if (!waiting.empty()) {
      lws_callback_on_writable(wsi);
      return 0;
    }
  }
  if (visitor->session_ended) {
    lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
    return -1;
  }
  return 0;
}

// Forgets `wsi`, one side of `visitor`; true when the other side has gone too, and so the
// visitor with it.
bool Forget(lws* wsi, Visitor* visitor, lws* Visitor::*side) {
  lws_set_opaque_user_data(wsi, nullptr);
  if (visitor == nullptr) return true;
  visitor->*side = nullptr;
  if (visitor->socket != nullptr || visitor->session != nullptr) return false;
  delete visitor;
  return true;
}

void Front::VisitorGone(lws* wsi, Visitor* visitor) {
  // The session hears the hang-up as its connection closing.
  if (!Forget(wsi, visitor, &Visitor::socket))
    lws_set_timeout(visitor->session, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
}

void Front::SessionGone(lws* wsi, Visitor* visitor) {
  if (Forget(wsi, visitor, &Visitor::session)) return;
  visitor->session_ended = true;
  lws_callback_on_writable(visitor->socket);
}

void Front::AcceptAll(int listen_fd) {
  // A bounded number per turn, so that a flood of connections cannot starve the visitors.
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &from_length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const std::string address = AddressText(from);
    const std::string counted_as = CountedAs(address);
    const bool proxy = Trusted(address);
    // One address's crowd is turned away before it costs a request's reading.
    const auto open = per_address_.find(counted_as);
    if (!proxy && open != per_address_.end() &&
        open->second >= kConnectionsPerSession * options_.max_per_address) {
      close(fd);
      continue;
    }
    // Near the table's end a connection cannot be served; keep room for visitors' relays.
    if (static_cast<rlim_t>(fd) + 16 >= fd_limit_) {
      close(fd);
      continue;
    }
    if (connections_.size() >= fd_limit_ / 8 * kCrowdedEighths) CloseOldestIdle();
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // keys and screens, not bulk
    lws_sock_file_fd_type desc{};
    desc.sockfd = fd;
    int type = LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP;
    if (!options_.tls_cert.empty()) type |= LWS_ADOPT_ALLOW_SSL;
    // On failure libwebsockets has closed the connection itself.
    lws* wsi = lws_adopt_descriptor_vhost(vhost_, static_cast<lws_adoption_type>(type), desc,
                                          nullptr, nullptr);
    if (wsi == nullptr) continue;
    const std::uint64_t order = next_order_++;
    connections_[wsi] = Connection{counted_as, order};
    by_age_[order] = wsi;
    ++per_address_[counted_as];
  }
}

void Front::CloseOldestIdle() {
  // The idle first; only when every other one is sending a file, the oldest of those.
  for (const bool sending : {false, true}) {
    for (const auto& [order, wsi] : by_age_) {
      Connection& connection = connections_.at(wsi);
      if (connection.visitor || connection.closing || connection.sending != sending) continue;
      connection.closing = true;
      lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
      return;
    }
  }
}

void Front::Sending(lws* wsi, bool sending) {
  const auto it = connections_.find(wsi);
  if (it != connections_.end()) it->second.sending = sending;
}

void Front::ConnectionGone(lws* wsi) {
  const auto it = connections_.find(wsi);
  if (it == connections_.end()) return;
  const auto open = per_address_.find(it->second.counted_as);
  if (open != per_address_.end() && --open->second <= 0) per_address_.erase(open);
  by_age_.erase(it->second.order);
  connections_.erase(it);
}

int Front::Control(lws* wsi) {
  const int fd = lws_get_socket_fd(wsi);
  if (fd == signals_) {
    signalfd_siginfo info;
    while (read(signals_, &info, sizeof info) == sizeof info) stopping_ = true;
  } else {
    char scratch[64];
    const ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) stopping_ = true;
  }
  if (stopping_) lws_cancel_service(context_);
  return 0;
}

int Front::Serve(const std::vector<int>& listening) {
  // Room in the descriptor table for the connections we serve; libwebsockets sizes its tables
  // by this limit.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min(limit.rlim_max, std::max(limit.rlim_cur, kMaxConnections));
  setrlimit(RLIMIT_NOFILE, &limit);
  fd_limit_ = std::min(limit.rlim_cur, kMaxConnections);

  lws_set_log_level(LLL_ERR, LogError);
  root_ = WebRoot(options_);
  const std::string& root = root_;

  lws_context_creation_info info{};
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;  // we listen; connections are adopted
  info.protocols = kProtocols;
  info.extensions = kExtensions;
  info.user = this;
  info.gid = static_cast<gid_t>(-1);
  info.uid = static_cast<uid_t>(-1);
  info.timeout_secs = kRequestSeconds;
  info.timeout_secs_ah_idle = kRequestSeconds;
  info.keepalive_timeout = static_cast<int>(kRequestSeconds);
  info.max_http_header_data = kHeaderBytes;
  info.fd_limit_per_thread = static_cast<unsigned>(fd_limit_);
  info.alpn = "http/1.1";  // WebSockets over HTTP/1.1 only
  if (!options_.tls_cert.empty()) {
    // A browser that asks for http:// on this port is sent to https://.
    info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT |
                    LWS_SERVER_OPTION_ALLOW_NON_SSL_ON_SSL_PORT |
                    LWS_SERVER_OPTION_REDIRECT_HTTP_TO_HTTPS;
    info.ssl_cert_filepath = options_.tls_cert.c_str();
    info.ssl_private_key_filepath = options_.tls_key.c_str();
  }
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(root + "/index.html", ignored)) {
    SendControlMessage(control_, kFrontFailed, "no web page in " + root + " (index.html)", -1);
    return 2;
  }
  context_ = lws_create_context(&info);
  if (context_ == nullptr) {
    SendControlMessage(
        control_, kFrontFailed,
        options_.tls_cert.empty()
            ? "cannot start the web front"
            : "cannot start the web front with " + options_.tls_cert + " and " + options_.tls_key,
        -1);
    return 2;
  }
  vhost_ = lws_get_vhost_by_name(context_, "default");
  for (int fd : listening) Adopt(fd, kListenProtocol, nullptr);
  Adopt(signals_, kControlProtocol, nullptr);
  Adopt(control_, kControlProtocol, nullptr);
  SendControlMessage(control_, kFrontReady, {}, -1);
  while (!stopping_ && lws_service(context_, 0) >= 0) {
  }
  lws_context_destroy(context_);
  return 0;
}

}  // namespace

std::string WebRoot(const Options& options) {
  if (!options.web_root.empty()) return options.web_root;
  const std::string beside = ProgramBesideUs("web");
  std::error_code ignored;
  if (std::filesystem::is_regular_file(beside + "/index.html", ignored)) return beside;
  const std::string data = InstalledDataFolder();
  if (!data.empty() && std::filesystem::is_regular_file(data + "/web/index.html", ignored))
    return data + "/web";
  return beside;
}

bool StartWebFront(const Options& options, const std::vector<int>& listening,
                   const std::vector<int>& close_in_front, FrontProcess& front,
                   std::string& error) {
  const FrontKind kind{"web", {SIGTERM, SIGINT, SIGHUP}, kStartMilliseconds};
  std::string ready;
  return StartFront(
      kind,
      [&](int control, int signals) {
        Front serving(options, control, signals);
        return serving.Serve(listening);
      },
      listening, close_in_front, front, ready, error);
}

WebReceive ReceiveWebVisitor(int control, WebVisitor& visitor) {
  char body[128];
  int fd = -1;
  const ssize_t n = ReceiveControlMessage(control, body, sizeof body, fd);
  if (n == 0) return WebReceive::kFrontGone;
  if (n < 0)
    return errno == EAGAIN || errno == EINTR ? WebReceive::kNothing : WebReceive::kFrontGone;
  if (body[0] != kVisitorIn || fd < 0) {
    if (fd >= 0) close(fd);
    return WebReceive::kNothing;
  }
  visitor.fd = fd;
  visitor.address.assign(body + 1, static_cast<std::size_t>(n - 1));
  return WebReceive::kVisitor;
}

}  // namespace quorl::telnet
