/*
 * Turns the command line into an Options value or a one-line complaint, and holds the help text.
 * ParseOptions() goes through the arguments once, from left to right, and returns at the first
 * unknown option or bad value. Only after that does it check the options against one another, so
 * those rules hold whatever order the options came in. Ports and the plain numeric options share
 * one strict number reader, and a table ties each numeric option to its field, bounds and message.
 */
#include "telnet/options.h"

#include <charconv>

#include "door/door_options.h"
#include "telnet/web_address.h"

namespace quorl::telnet {
namespace {

// The whole text has to be the number, with both bounds included. std::from_chars takes no leading
// space or plus sign and reports overflow as an error; for "80x" it stops at the x, so `at` falls
// short of `end` and the text is refused.
std::optional<int> Number(const std::string& text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end || value < low || value > high)
    return std::nullopt;
  return value;
}

// The options that take a number, each within its bounds, and what the message says it needs.
struct NumberOption {
  std::string_view name;
  // A pointer to member, so that a single branch in ParseOptions() can store into whichever int
  // field the matched row names.
  int Options::*field;
  int low, high;
  std::string_view needs;
};
// The messages and the usage text spell the limit out in digits. If the constant changes, the
// build stops here until those texts are changed with it.
static_assert(kMaxOnSaveSeconds == 3600, "--on-save-limit's message names the door's limit");
// Every session has a node number of its own, and the door takes numbers up to 65535: that bounds
// the sessions, not the listener's descriptors, since a running session holds none of them.
static_assert(kMaxNode == 65535, "the session options' messages name the door's highest node");
// The lower bounds are all 1, which leaves 0 free to mean "not given" in node, backlog and
// on_save_limit. The checks at the end of ParseOptions() rely on that, so a row for one of these
// fields must not start at 0.
constexpr NumberOption kNumberOptions[] = {
    {"--max-sessions", &Options::max_sessions, 1, kMaxNode, "a number from 1 to 65535"},
    {"--max-per-address", &Options::max_per_address, 1, kMaxNode, "a number from 1 to 65535"},
    {"--node", &Options::node, 1, kMaxNode, "a number from 1 to 65535"},
    {"--backlog", &Options::backlog, 1, 65535, "a number from 1 to 65535"},
    {"--on-save-limit", &Options::on_save_limit, 1, kMaxOnSaveSeconds,
     "a number of seconds from 1 to 3600"},
};

// The match is exact, and the pointer stays valid because the table is static. Null lets
// ParseOptions() go on to the names it tests after the table.
const NumberOption* FindNumberOption(std::string_view name) {
  for (const NumberOption& option : kNumberOptions)
    if (option.name == name) return &option;
  return nullptr;
}

}  // namespace

// An IPv6 host needs its brackets, which are dropped from the result. In "[::1]:2323" the closing
// bracket is at 4 and the colon at 5, so the host is the 3 characters from 1, "::1", and the port
// is the text from 6, "2323".
std::optional<Endpoint> ParseEndpoint(const std::string& text) {
  std::string host;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    // Exactly one colon is allowed here. In "::1:23" nothing tells whether 23 is a port or the
    // address's last group, so it is refused rather than guessed at.
    if (colon == std::string::npos || text.find(':') != colon) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  const std::optional<int> number = Number(port, 0, 65535);
  // ":23" is refused for its empty host; listening on every address has to be asked for by writing
  // one such as 0.0.0.0. The host is not looked up here, so a misspelt name still passes.
  if (host.empty() || !number) return std::nullopt;
  return Endpoint{host, *number};
}

// A repeated option replaces its earlier value, lists of proxies and origins included; only --ssh
// and --ssh-host-key add up. --help and --version merely set flags, so a mistake elsewhere on the
// line still gives a message instead of options.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  // The listen field has a default, so its value cannot show whether --listen was given, which the
  // --inetd check has to know. The optional and empty-by-default fields show it themselves.
  bool listen_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument and moves the loop past it, or gives nothing at the end of the line.
    // It does not look at what it takes: "--folder --inetd" names a folder "--inetd". `arg` still
    // refers to the option afterwards, so messages can name it.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--inetd") {
      options.inetd = true;
    } else if (arg == "--listen" || arg == "--raw-listen" || arg == "--web") {
      const std::optional<std::string> text = value();
      const std::optional<Endpoint> endpoint = text ? ParseEndpoint(*text) : std::nullopt;
      // A missing value and a malformed one end here alike, since both leave the endpoint empty.
      if (!endpoint) return arg + " needs HOST:PORT";
      if (arg == "--listen") {
        options.listen = *endpoint;
        listen_given = true;
      } else if (arg == "--web") {
        options.web = *endpoint;
      } else {
        options.raw_listen = *endpoint;
      }
    } else if (arg == "--ssh") {
      const std::optional<std::string> text = value();
      const std::optional<Endpoint> endpoint = text ? ParseEndpoint(*text) : std::nullopt;
      if (!endpoint) return "--ssh needs HOST:PORT";
      options.ssh.push_back(*endpoint);
    } else if (arg == "--ssh-host-key") {
      const std::optional<std::string> path = value();
      if (!path || path->empty()) return "--ssh-host-key needs a path";
      options.ssh_host_keys.push_back(*path);
    } else if (arg == "--trust-proxy") {
      const std::optional<std::string> text = value();
      const auto addresses = text ? ParseAddressList(*text) : std::nullopt;
      if (!addresses) return "--trust-proxy needs numeric addresses, ADDR[,ADDR...]";
      options.trusted_proxies = *addresses;
    } else if (arg == "--web-origin") {
      const std::optional<std::string> text = value();
      const auto origins = text ? ParseOriginList(*text) : std::nullopt;
      if (!origins) return "--web-origin needs origins, SCHEME://HOST[:PORT][,...]";
      options.web_origins = *origins;
    } else if (arg == "--web-root" || arg == "--tls-cert" || arg == "--tls-key") {
      const std::optional<std::string> path = value();
      // An empty path is refused because an empty field means "not given": accepted, it would
      // silently select the default. --folder, --on-save and --door-program keep the same rule.
      if (!path || path->empty()) return arg + " needs a path";
      (arg == "--web-root"   ? options.web_root
       : arg == "--tls-cert" ? options.tls_cert
                             : options.tls_key) = *path;
    } else if (const NumberOption* option = FindNumberOption(arg)) {
      const std::optional<std::string> text = value();
      // The row's own bounds apply, so "--backlog 0" yields "--backlog needs a number from 1 to
      // 65535".
      const std::optional<int> n = text ? Number(*text, option->low, option->high) : std::nullopt;
      if (!n) return arg + " needs " + std::string(option->needs);
      options.*option->field = *n;
    } else if (arg == "--idle") {
      // Handed on to the door as it is, once the door's own reading of it has accepted it.
      const std::optional<std::string> text = value();
      if (!text || !ParseIdleMinutes(*text))
        return "--idle needs a number of minutes above 0 and at most 1440 (fractions allowed)";
      options.idle_minutes = *text;
    } else if (arg == "--folder") {
      const std::optional<std::string> path = value();
      if (!path || path->empty()) return "--folder needs the door's folder";
      options.folder = *path;
    } else if (arg == "--on-save") {
      const std::optional<std::string> program = value();
      if (!program || program->empty()) return "--on-save needs a program";
      options.on_save = *program;
    } else if (arg == "--door-program") {
      const std::optional<std::string> path = value();
      if (!path || path->empty()) return "--door-program needs the path of quorl";
      options.door_program = *path;
    } else {
      return "unknown option: " + arg;
    }
  }
  // From here on the options are checked as a set, which has to wait for the end of the loop:
  // "--node 3 --inetd" is as good as "--inetd --node 3".
  if (options.inetd && (listen_given || options.raw_listen))
    return "--inetd takes its connection on standard input: no --listen or --raw-listen";
  if (!options.inetd && options.node != 0) return "--node is for --inetd only";
  if (options.on_save_limit != 0 && options.on_save.empty())
    return "--on-save-limit needs --on-save";
  if (options.inetd && options.web)
    return "--inetd takes its connection on standard input: no --web";
  if (options.inetd && !options.ssh.empty())
    return "--inetd takes its connection on standard input: no --ssh";
  if (!options.ssh_host_keys.empty() && options.ssh.empty())
    return "--ssh-host-key is for --ssh only";
  if (options.inetd && options.backlog != 0)
    return "--inetd takes its connection on standard input: no --backlog";
  const bool web_settings = !options.web_root.empty() || !options.trusted_proxies.empty() ||
                            !options.web_origins.empty() || !options.tls_cert.empty() ||
                            !options.tls_key.empty();
  // This comes before the pair check, so a lone --tls-cert without --web is told about --web
  // first.
  if (web_settings && !options.web)
    return "--web-root, --trust-proxy, --web-origin, --tls-cert and --tls-key are for --web only";
  // The two tests differ exactly when one file is given without the other; both or neither pass.
  if (options.tls_cert.empty() != options.tls_key.empty())
    return "--tls-cert and --tls-key go together";
  return options;
}

std::string_view UsageText() {
  return "usage: quorl-telnetd [--listen HOST:PORT] [--raw-listen HOST:PORT]\n"
         "                     [--web HOST:PORT [--web-root DIR] [--trust-proxy ADDR[,ADDR]]\n"
         "                      [--web-origin ORIGIN[,ORIGIN]]\n"
         "                      [--tls-cert FILE --tls-key FILE]]\n"
         "                     [--ssh HOST:PORT [--ssh-host-key FILE]]\n"
         "                     [--max-sessions N] [--max-per-address N] [--idle MINUTES]\n"
         "                     [--folder DIR] [--door-program PATH] [--backlog N]\n"
         "                     [--on-save PROGRAM [--on-save-limit SECONDS]]\n"
         "       quorl-telnetd --inetd [--node N] [--idle MINUTES] [--folder DIR]\n"
         "                     [--door-program PATH] [--on-save PROGRAM [--on-save-limit "
         "SECONDS]]\n"
         "\n"
         "Runs the QuOrL intro for telnet callers, one door session per connection, in the\n"
         "door's folder (the pictures, nodes/, applications/).\n"
         "  --listen HOST:PORT      telnet callers (default 127.0.0.1:2323; port 0: any free one)\n"
         "  --raw-listen HOST:PORT  sessions without telnet, UTF-8, 80x25, for a web bridge;\n"
         "                          loopback addresses only\n"
         "  --web HOST:PORT         the web page and its visitors, each in a session of its own\n"
         "  --web-root DIR          the page's files (default: web/ beside quorl-telnetd, or the\n"
         "                          installed share/quorl/web)\n"
         "  --trust-proxy ADDR,...  reverse proxies whose X-Forwarded-For names the visitor\n"
         "  --web-origin ORIGIN,... pages elsewhere (https://host[:port]) whose scripts may\n"
         "                          open a session; the page's own always may\n"
         "  --tls-cert FILE         with --tls-key: serve https and wss (PEM files)\n"
         "  --tls-key FILE\n"
         "  --ssh HOST:PORT         callers over SSH, any user name, no password (repeatable)\n"
         "  --ssh-host-key FILE     an SSH host key (repeatable; default: an Ed25519 key made\n"
         "                          in $STATE_DIRECTORY or the door's folder)\n"
         "  --max-sessions N        sessions at once (default 16, at most 65535)\n"
         "  --max-per-address N     telnet, web and SSH sessions at once from one address, an\n"
         "                          IPv6 address by its /64 (default 4, at most 65535); the web\n"
         "                          front takes 8 times as many connections from one address\n"
         "  --idle MINUTES          the door's inactivity limit, fractions allowed (default: the\n"
         "                          door's own)\n"
         "  --folder DIR            the door's folder (default: the current folder)\n"
         "  --door-program PATH     the quorl program (default: beside quorl-telnetd)\n"
         "  --backlog N             calls waiting to be accepted (default: the system's most)\n"
         "  --inetd                 one call on standard input and output (inetd, systemd\n"
         "                          Accept=yes); the process then becomes the door\n"
         "  --node N                with --inetd: the node (default: the lowest free one)\n"
         "  --on-save PROGRAM       after each saved application, run PROGRAM with the record's\n"
         "                          path as its one argument (the door's --on-save); the\n"
         "                          records still marked pending are tried again\n"
         "  --on-save-limit SECONDS stop PROGRAM after this long (default 60, at most 3600)\n"
         "  --help                  this text\n"
         "  --version               the program's version\n"
         "See the manual page quorl-telnetd(8).\n";
}

}  // namespace quorl::telnet
