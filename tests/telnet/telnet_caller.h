// A scripted caller for the listener's tests: a TCP connection on loopback, a telnet client that
// answers the negotiation as its script says (or not at all, as a raw socket), and in front of
// it a terminal that answers cursor position reports and device attributes and keeps an
// immediate-wrap screen of everything it receives. All bytes received are kept too, for a second
// screen model.
//
//   TelnetCaller syncterm(port, TelnetCaller::SyncTerm());
//   ASSERT_TRUE(syncterm.WaitForText(23, "AVALIABLE OPTIONS"));
//   syncterm.Type("6\r");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console/grid.h"

namespace quorl::test {

class BbsScreenModel;

// A scripted telnet client's answer to the server's WILL, WONT, DO or DONT: it agrees to suppress
// go-ahead, to send binary, and to tell `terminal_type` and the window size where it has them
// (both sides 0: none; one side 0 is a size the client does not know), refuses anything else, and
// takes whatever the server offers. NAWS is followed by the size at once.
std::string ClientNegotiation(std::uint8_t verb, std::uint8_t option,
                              const std::string& terminal_type, int width, int height);
// The client's report of its window size (IAC SB NAWS ... IAC SE), sent again on every resize.
std::string WindowSizeReport(int width, int height);
// Its answer to a subnegotiation: the terminal type where the server asked for it, else nothing.
std::string ClientSubnegotiation(std::uint8_t option, std::string_view data,
                                 const std::string& terminal_type);

class TelnetCaller {
 public:
  struct Script {
    bool telnet = true;            // answer telnet negotiation; false: a raw socket
    std::string terminal_type{};   // empty: refuse TTYPE
    int width = 0, height = 0;     // 0: refuse NAWS; a height under 25 is the screen's too
    bool utf8 = false;             // the terminal's character set
    std::string attributes{};      // the answer to CSI c; empty: none
    bool position_reports = true;  // the terminal answers CSI 6 n
    char answer_to_question = 0;   // typed when the one-key question shows
  };
  static Script SyncTerm();
  static Script Xterm();
  static Script Silent(char answer);

  TelnetCaller(int port, Script script);
  ~TelnetCaller();
  TelnetCaller(const TelnetCaller&) = delete;
  TelnetCaller& operator=(const TelnetCaller&) = delete;

  bool Connected() const { return fd_ >= 0; }

  // Reads and answers what arrives within `timeout`; false once the connection has closed.
  bool Pump(std::chrono::milliseconds timeout);
  // Pumps until `done()` holds; false after the timeout or when the connection closed first.
  bool WaitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until row `row` of the screen (code page 437, trailing blanks dropped) contains `text`.
  bool WaitForText(int row, std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the far end to close the connection.
  bool WaitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Keys as typed (255 doubled for a telnet client).
  void Type(std::string_view keys);
  // Bytes exactly as they stand, telnet commands included.
  void SendRaw(std::string_view bytes);
  void HangUp();
  // The window changes size: the screen keeps what it shows, and the new size is reported.
  void Resize(int width, int height);

  Grid Screen() const;
  int Scrolls() const;  // how often the immediate-wrap screen scrolled
  Position Cursor() const;
  std::string Row(int row) const;
  // The data bytes received, telnet commands taken out (for a raw client: everything).
  const std::string& Received() const { return received_; }
  bool Questioned() const { return questioned_; }
  std::chrono::steady_clock::time_point ConnectedAt() const { return connected_at_; }

 private:
  void Decode(std::string_view bytes);
  void Negotiation(std::uint8_t verb, std::uint8_t option);
  void Subnegotiation(std::uint8_t option, std::string_view data);
  void Terminal(std::string_view data);

  int fd_ = -1;
  Script script_;
  std::unique_ptr<BbsScreenModel> screen_;
  std::string received_;
  std::string query_;  // an escape sequence being received, to answer queries
  // The client side's telnet decoding.
  enum class Telnet { kData, kCommand, kOption, kSub, kSubCommand } telnet_ = Telnet::kData;
  std::uint8_t verb_ = 0;
  std::string sub_;
  bool questioned_ = false;
  std::chrono::steady_clock::time_point connected_at_;
};

// The menu's option line, on row 23.
inline constexpr const char* kMenuLine = "AVALIABLE OPTIONS: [4][6][ENTER] to activate option";

// The whole membership form, from the menu back to the menu, with `name` as the first answer
// and page two skipped: the node's application saved. Fails the test where a screen does not
// come.
void FillInApplication(TelnetCaller& caller, const std::string& name);

}  // namespace quorl::test
