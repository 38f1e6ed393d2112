// DOS file names: the device names, and the check that turns a name as the program was given it
// into its canonical form ("C:\DIR\NAME.EXT") before anything touches the file system. The check
// is pure: it reads no directory, so a name that breaks the rules never reaches the host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "console/failure.h"

namespace quorl {

enum class Device { kKeyboard, kScreen, kConsole, kCom1, kCom2, kLpt1, kLpt2, kLpt3, kPipe };

// The device a name selects: at least five characters, the fifth a colon, the first four one of
// KYBD, SCRN, CONS, COM1, COM2, LPT1, LPT2, LPT3, PIPE in any letter case. What follows the colon
// does not matter.
std::optional<Device> DeviceNamed(std::string_view name);

// The canonical name can hold no more than this: drive, colon, directories and file name.
inline constexpr std::size_t kMaxCanonicalName = 129;

struct DosPath {
  // "C:\DIR\NAME.EXT": the drive, a colon, the components from the root, a-z in capitals.
  std::string canonical;
  // The same components from the root in the letter case they were given (CP437 bytes, the
  // extension cut to three characters), for naming a new file on a case-sensitive host.
  std::vector<std::string> components;
};

// Checks a disk file name and makes its canonical name. Fails with 64 "Bad file name" for a name
// that breaks the rules and with 68 "Device unavailable" for a drive other than C:. The program
// never changes its folder, so C:'s current directory is its root.
std::variant<DosPath, FailureCode> CheckDosName(std::string_view name);

}  // namespace quorl
