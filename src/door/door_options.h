// The door's command line. `quorl` with no arguments is the program on its own terminal; with
// arguments it is a door that a bulletin board starts for one caller:
//
//   quorl --door [PATH] [--socket N] [--node N] [--size COLSxROWS] [--utf8] [--idle MINUTES]
//         [--telnet] [--on-save COMMAND [--on-save-limit SECONDS]]
//   quorl --on-save COMMAND [--on-save-limit SECONDS]   (the program on its own terminal)
//   quorl --deliver-pending FOLDER --on-save COMMAND [--on-save-limit SECONDS]
//   quorl --help | --version
//
// Values may also be written as --option=VALUE. Nothing here touches the system: the parser
// turns words into options or into the one line that says what is wrong with them.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quorl {

// The build names the version (the project's); "quorl 1.0" for a build that does not.
#ifndef QUORL_VERSION
#define QUORL_VERSION "1.0"
#endif
inline constexpr std::string_view kProgramVersion = "quorl " QUORL_VERSION;

// Exit statuses of a door session beyond those of the program itself (0, the failure codes, 130,
// 128 + n). Each one ends the session quietly: nothing more is sent to the caller than a notice
// where there is still someone to read it.
inline constexpr int kDoorUsageStatus = 2;    // a bad option or drop file: nothing started
inline constexpr int kDoorSetUpStatus = 3;    // the door's folder cannot hold the session
inline constexpr int kDoorHungUpStatus = 10;  // the caller hung up, or the board ended us
inline constexpr int kDoorIdleStatus = 11;    // no key for the idle limit
inline constexpr int kDoorTimeUpStatus = 12;  // the caller's time on the board ran out

// What a caller is told when the door's folder cannot hold their session (kDoorSetUpStatus), so
// that they are not just cut off.
inline constexpr std::string_view kCannotStartLine =
    "QuOrL: the intro cannot start right now, please call again later.\r\n";

// The idle limit's bounds: a fraction of a minute is allowed, a day is the most.
inline constexpr double kMaxIdleMinutes = 24 * 60;
// The highest node number and descriptor number taken, from the command line or a drop file.
inline constexpr int kMaxNode = 65535;
inline constexpr int kMaxDescriptor = 1 << 20;

// The largest side of a caller's screen that --size takes.
inline constexpr int kMaxScreenSide = 1000;

// The longest the on-save command may run, in whole seconds, and its default.
inline constexpr int kMaxOnSaveSeconds = 3600;
inline constexpr std::chrono::seconds kDefaultOnSaveLimit{60};

struct ScreenSize {
  int columns = 0;
  int rows = 0;
  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

struct DoorOptions {
  // kLocal: the program on its own terminal, with the options that it shares with the door.
  // kDeliverPending: the marked records of a folder tried again now, and nothing else.
  enum class Action { kDoor, kLocal, kDeliverPending, kHelp, kVersion };
  Action action = Action::kDoor;
  std::optional<std::string> drop_path;  // none: the drop file is named by BBSDEV_DRP
  std::optional<int> socket;
  std::optional<int> node;
  // The caller's screen as the board passes it on the command line; a side of 0 is one the
  // board does not know, and the size counts as not given.
  std::optional<ScreenSize> size;
  bool utf8 = false;
  bool telnet = false;
  std::chrono::milliseconds idle_limit = std::chrono::minutes(5);
  std::string on_save;  // the program run after each save; empty: none
  std::chrono::milliseconds on_save_limit = kDefaultOnSaveLimit;
  std::string deliver_folder;  // kDeliverPending's folder
};

struct OptionsError {
  std::string message;  // one line, without "quorl: " and without a line end
};

std::variant<DoorOptions, OptionsError> ParseDoorOptions(std::span<const std::string_view> args);

// An idle limit in minutes as --idle takes it: digits with an optional fraction ("5", "0.5",
// ".25"), more than zero and at most kMaxIdleMinutes; nullopt for anything else.
std::optional<std::chrono::milliseconds> ParseIdleMinutes(std::string_view text);

// A screen size as --size takes it: COLSxROWS ("80x25", "132X50"), each side 0 to
// kMaxScreenSide (0: not known); nullopt for anything else.
std::optional<ScreenSize> ParseScreenSize(std::string_view text);

// What --help prints.
std::string DoorUsage();

}  // namespace quorl
