// Knowing the caller's terminal: its character set (code page 437 for the BBS terminals, UTF-8
// for the Unix ones) and its size. The telnet terminal type usually says which family it is;
// where it says nothing, the terminal itself is asked:
//   - CR, the zero-width U+FEFF as UTF-8 (EF BB BF), then a cursor position report: a UTF-8
//     terminal draws nothing and stays below column 3, a code page 437 one draws three glyphs;
//   - the cursor sent to the far corner, then a position report: the size;
//   - device attributes: SyncTERM's CTerm names itself and its revision, fTelnet too.
// Everything here is pure: the bytes to send, a reader for the answers among the caller's bytes,
// and the decision from what came back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "telnet/negotiator.h"

namespace quorl::telnet {

enum class Charset { kUnknown, kCp437, kUtf8 };

// The character set a telnet terminal type stands for; kUnknown for names that tell nothing
// (vt100, unknown, dumb, a client's own name).
Charset CharsetForTerminalType(std::string_view type);

// Which questions to put to the terminal.
struct ProbePlan {
  bool charset = false;  // the zero-width character test
  bool size = false;     // the far-corner position report
  bool attributes = true;
  // Whether the answers can change the character set or the size; where they cannot, they only
  // add CTerm's revision, which is not worth a long wait.
  bool Needed() const { return charset || size; }
};

// The bytes that ask; empty when the plan asks nothing.
std::string ProbeBytes(const ProbePlan& plan);

// What puts the screen back after the questions: the cursor home on a cleared screen.
std::string_view ProbeCleanup();

struct CursorReport {
  int row = 0;
  int column = 0;
};

// Reads the terminal's answers (cursor position reports CSI r;c R, device attributes
// CSI ... c) out of the caller's data bytes. Sequences are bounded; anything else is left alone.
class ProbeReader {
 public:
  static constexpr std::size_t kMaxSequence = 32;  // "ESC [ = 67;84;101;114;109;1234 c" fits
  static constexpr std::size_t kMaxReports = 4;

  // True when `byte` is an ordinary byte, outside any escape sequence (a key the caller typed).
  bool Feed(std::uint8_t byte);

  const std::vector<CursorReport>& Reports() const { return reports_; }
  bool AttributesAnswered() const { return attributes_answered_; }
  bool IsCterm() const { return cterm_version_ >= 0; }
  int CtermVersion() const { return cterm_version_; }
  // The answer names a BBS terminal (CTerm, fTelnet), which shows code page 437.
  bool IsBbsTerminal() const { return IsCterm() || ftelnet_; }

 private:
  enum class State { kGround, kEscape, kCsi };
  void Dispatch(std::uint8_t final_byte);

  State state_ = State::kGround;
  std::string sequence_;  // the CSI's parameter and intermediate bytes
  std::vector<CursorReport> reports_;
  bool attributes_answered_ = false;
  int cterm_version_ = -1;
  bool ftelnet_ = false;
};

// Whether every question of the plan has its answer.
bool ProbeAnswered(const ProbePlan& plan, const ProbeReader& answers);

struct TerminalInfo {
  Charset charset = Charset::kUnknown;  // kUnknown: nobody could tell; ask the caller
  int width = 80;
  int height = 25;
  int cterm_version = -1;  // CTerm's revision, -1 when the terminal is not CTerm
};

// The questions worth asking after the telnet negotiation.
ProbePlan PlanProbe(const ClientReport& client);

// What the negotiation and the answers tell together. Sizes are clamped to 1..999; a terminal
// that told no size is taken as the PC's 80x25.
TerminalInfo Decide(const ClientReport& client, const ProbePlan& plan, const ProbeReader& answers);

// The one-key question for a terminal nobody could identify, in plain ASCII, and its answer.
std::string_view CharsetQuestion();
Charset CharsetForAnswer(std::uint8_t key);  // '1' or '2'; kUnknown for any other key

}  // namespace quorl::telnet
