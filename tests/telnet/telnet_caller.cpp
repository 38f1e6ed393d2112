/*
 * Plays the client's end of a call over loopback, so that tests can type at the listener and read
 * the screen it draws. Pump is the one place that reads the socket: Decode takes the telnet
 * commands out of the bytes and answers them, and Terminal feeds the rest to the screen model and
 * answers its queries. Nothing runs in the background, so the screen moves on and replies go out
 * only while a test is inside Pump or one of the waits built on it. The Script chosen at the start
 * decides which of these answers are given.
 */
#include "telnet/telnet_caller.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "door/screen_models.h"
#include "telnet/negotiator.h"

namespace quorl::test {

using namespace quorl::telnet;
using Clock = std::chrono::steady_clock;

namespace {
// A height from 1 to kRows - 1 is kept; zero, a negative or anything larger gives kRows, so the
// model never gets more rows than that.
int ScreenRows(int height) { return height > 0 && height < kRows ? height : kRows; }
}  // namespace

TelnetCaller::Script TelnetCaller::SyncTerm() {
  Script s;
  s.terminal_type = "syncterm";
  s.width = 80;
  s.height = 25;
  s.attributes = "\x1b[=67;84;101;114;109;1;332c";  // SyncTERM 1.10's own answer
  return s;
}

TelnetCaller::Script TelnetCaller::Xterm() {
  Script s;
  s.terminal_type = "xterm-256color";
  s.width = 80;
  s.height = 25;
  s.utf8 = true;
  s.attributes = "\x1b[?64;1;2;6;9;15;18;21;22c";
  return s;
}

// A caller that speaks no telnet and reports no cursor position, which leaves the typed answer to
// tell its character set: '2' makes the screen model UTF-8, and 0 leaves the question unanswered.
TelnetCaller::Script TelnetCaller::Silent(char answer) {
  Script s;
  s.telnet = false;
  s.position_reports = false;
  s.utf8 = answer == '2';
  s.answer_to_question = answer;
  return s;
}

// The screen is built from script_, not from the moved-from parameter, so script_ has to be
// declared before screen_. When the connection fails the constructor returns before fd_ is set.
TelnetCaller::TelnetCaller(int port, Script script)
    : script_(std::move(script)),
      screen_(std::make_unique<BbsScreenModel>(script_.utf8, ScreenRows(script_.height))) {
  connected_at_ = Clock::now();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return;
  }
  const int on = 1;
  // Keys and short replies leave at once instead of waiting for earlier bytes to be acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  fd_ = fd;
}

TelnetCaller::~TelnetCaller() { HangUp(); }

// The new size is also kept in script_, so a later DO for the window size is answered with it and
// not with the first one.
void TelnetCaller::Resize(int width, int height) {
  script_.width = width;
  script_.height = height;
  screen_->SetRows(ScreenRows(height));
  SendRaw(WindowSizeReport(width, height));
}

// May be called again at no cost: with fd_ at -1, SendRaw sends nothing and Pump returns false.
void TelnetCaller::HangUp() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// True means the connection is still open, not that something arrived. It reads for the whole
// timeout instead of returning at the first bytes, and past the deadline it still drains what is
// already waiting, since poll is then called with 0.
bool TelnetCaller::Pump(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready <= 0) return true;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      HangUp();
      return false;
    }
    Decode(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

bool TelnetCaller::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    // The last bytes before the close may have brought what was waited for, so the condition is
    // tried once more.
    if (!Pump(std::chrono::milliseconds(20))) return done();
  }
  return true;
}

bool TelnetCaller::WaitForText(int row, std::string_view text, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Row(row).find(text) != std::string::npos; }, timeout);
}

// A close is noticed only by a read, so this keeps pumping until Pump has set fd_ to -1.
bool TelnetCaller::WaitForClose(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (fd_ >= 0 && Clock::now() < deadline) Pump(std::chrono::milliseconds(20));
  return fd_ < 0;
}

void TelnetCaller::Type(std::string_view keys) {
  SendRaw(script_.telnet ? TelnetFilter::EscapeOutput(keys) : std::string(keys));
}

void TelnetCaller::SendRaw(std::string_view bytes) {
  // Without MSG_NOSIGNAL, writing to a connection the server has closed would kill the test
  // program with SIGPIPE.
  if (fd_ >= 0) send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

Grid TelnetCaller::Screen() const { return screen_->Screen(); }
int TelnetCaller::Scrolls() const { return screen_->Scrolls(); }
Position TelnetCaller::Cursor() const { return screen_->Cursor(); }

// Rows count from 1. Trailing blanks and NULs are cut, so a text looked for at the end of a row
// must not end in a space.
std::string TelnetCaller::Row(int row) const {
  const Grid screen = Screen();
  std::string text;
  for (int c = 1; c <= kColumns; ++c) text += static_cast<char>(screen.At(row, c).ch);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// The client's telnet decoding, apart from the door's filter on purpose: on this side a CR LF
// from the server is a line end for the terminal, not one Enter.
void TelnetCaller::Decode(std::string_view bytes) {
  if (!script_.telnet) {
    Terminal(bytes);
    return;
  }
  std::string data;
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    // The state, the verb and the subnegotiation are members, so a command split between two reads
    // is picked up where it stopped.
    switch (telnet_) {
      case Telnet::kData:
        if (b == kIac)
          telnet_ = Telnet::kCommand;
        else
          data += c;
        break;
      case Telnet::kCommand:
        if (b == kIac) {
          data += c;
          telnet_ = Telnet::kData;
        } else if (b >= kWill) {
          // IAC was taken above, so what is left from kWill up is WILL, WONT, DO or DONT, each
          // followed by an option byte.
          verb_ = b;
          telnet_ = Telnet::kOption;
        } else if (b == kSb) {
          sub_.clear();
          telnet_ = Telnet::kSub;
        } else {
          telnet_ = Telnet::kData;
        }
        break;
      case Telnet::kOption:
        // Text that came before the command reaches the terminal first, so the replies go out in
        // the order the server asked.
        Terminal(data);
        data.clear();
        Negotiation(verb_, b);
        telnet_ = Telnet::kData;
        break;
      case Telnet::kSub:
        if (b == kIac)
          telnet_ = Telnet::kSubCommand;
        else if (sub_.size() < 256)
          sub_ += c;
        break;
      case Telnet::kSubCommand:
        if (b == kIac) {
          sub_ += c;
          telnet_ = Telnet::kSub;
        } else {
          // Any byte but a second IAC ends the subnegotiation. Its first byte is the option and
          // the rest its data; an empty one is passed on as option 0.
          Subnegotiation(sub_.empty() ? 0 : static_cast<std::uint8_t>(sub_[0]),
                         std::string_view(sub_).substr(sub_.empty() ? 0 : 1));
          telnet_ = Telnet::kData;
        }
        break;
    }
  }
  Terminal(data);
}

// WILL is met with DO whatever the option; WONT and DONT get no answer. DO gets WILL for the
// options supported here, else WONT, and an agreed window size is followed at once by its report.
// An empty terminal type, or a width and height both 0, makes the client refuse that option.
std::string ClientNegotiation(std::uint8_t verb, std::uint8_t option,
                              const std::string& terminal_type, int width, int height) {
  const bool type = option == kTerminalType && !terminal_type.empty();
  const bool size = option == kWindowSize && (width > 0 || height > 0);
  if (verb == kWill) return OptionCommand(kDo, option);
  if (verb != kDo) return {};
  const bool yes = option == kSuppressGoAhead || option == kBinary || type || size;
  std::string answer = OptionCommand(yes ? kWill : kWont, option);
  if (size) answer += WindowSizeReport(width, height);
  return answer;
}

// Each number goes as two bytes, high one first, and a byte of 255 is doubled so that it is not
// read as IAC: 80 by 25 gives 0 80 0 25, and a width of 255 gives 0 255 255.
std::string WindowSizeReport(int width, int height) {
  std::string report{char(kIac), char(kSb), char(kWindowSize)};
  for (int v : {width >> 8, width & 0xff, height >> 8, height & 0xff}) {
    report += static_cast<char>(v);
    if (v == 0xff) report += static_cast<char>(v);
  }
  report += {char(kIac), char(kSe)};
  return report;
}

std::string ClientSubnegotiation(std::uint8_t option, std::string_view data,
                                 const std::string& terminal_type) {
  if (option != kTerminalType || data.empty() || static_cast<std::uint8_t>(data[0]) != kTypeSend)
    return {};
  return std::string{char(kIac), char(kSb), char(kTerminalType), char(kTypeIs)} + terminal_type +
         std::string{char(kIac), char(kSe)};
}

void TelnetCaller::Negotiation(std::uint8_t verb, std::uint8_t option) {
  SendRaw(ClientNegotiation(verb, option, script_.terminal_type, script_.width, script_.height));
}

void TelnetCaller::Subnegotiation(std::uint8_t option, std::string_view data) {
  SendRaw(ClientSubnegotiation(option, data, script_.terminal_type));
}

// The terminal: the screen model, and answers to the two queries the listener may put.
void TelnetCaller::Terminal(std::string_view data) {
  for (char c : data) {
    // Each byte goes to the screen before a query is looked at, so a position report gives the
    // cursor as the terminal has it at that point.
    screen_->Feed(std::string_view(&c, 1));
    received_ += c;
    if (c == '\x1b') {
      query_ = "\x1b";
    } else if (!query_.empty()) {
      query_ += c;
      if (query_ == "\x1b[6n" && script_.position_reports) {
        const Position at = screen_->Cursor();
        SendRaw("\x1b[" + std::to_string(at.row) + ";" + std::to_string(at.column) + "R");
      }
      if (query_ == "\x1b[c" && !script_.attributes.empty()) SendRaw(script_.attributes);
      // The '[' after ESC is itself above 0x40, so a final byte counts only from the third
      // character on: ESC [ 6 n ends at the n.
      const bool final_byte = query_.size() > 2 && static_cast<unsigned char>(c) >= 0x40;
      if (final_byte || query_.size() > 16) query_.clear();
    }
    // Matched against all the text received, so the question is found even when it comes in
    // pieces; questioned_ keeps it to one answer a call.
    if (!questioned_ && received_.ends_with("Press 1 or 2: ")) {
      questioned_ = true;
      if (script_.answer_to_question != 0) SendRaw(std::string(1, script_.answer_to_question));
    }
  }
}

// Starts and ends at the main menu. A failed ASSERT only returns from here, so the calling test
// goes on unless it checks for itself.
void FillInApplication(TelnetCaller& caller, const std::string& name) {
  ASSERT_TRUE(caller.WaitForText(23, kMenuLine));
  caller.Type("6\r");
  ASSERT_TRUE(caller.WaitUntil([&] {
    for (int r = 1; r <= kRows; ++r)
      if (caller.Row(r).find("[ENTER] when finished") != std::string::npos) return true;
    return false;
  })) << GridPicture(caller.Screen());
  const std::string answers[] = {name, "Telnet Crew", "20", "Loopback"};
  for (int i = 0; i < 4; ++i) {
    caller.Type(answers[i]);
    // Each answer has to show in its own row, 15 to 18, before Enter is sent: "20", the third, is
    // awaited in row 17.
    ASSERT_TRUE(caller.WaitForText(15 + i, answers[i])) << GridPicture(caller.Screen());
    caller.Type("\r");
  }
  caller.Type(" \r");  // the first department, then the end of the marks
  caller.Type("n\r");  // no page two
  ASSERT_TRUE(caller.WaitUntil([&] {
    return caller.Row(23).find("Save Record [Y]es/[N]o:") != std::string::npos ||
           caller.Row(24).find("Save Record [Y]es/[N]o:") != std::string::npos;
  })) << GridPicture(caller.Screen());
  caller.Type("y\r");
  ASSERT_TRUE(caller.WaitForText(23, kMenuLine)) << GridPicture(caller.Screen());
}

}  // namespace quorl::test
