/*
 * Turns the command line's words into a DoorOptions, or into the first error met. One pass splits
 * each word at '=', fetches values, checks them against their bounds and notes what was seen; the
 * checks after the pass pick the action and refuse options that do not go together. The number,
 * size and idle parsers answer malformed text with nullopt and leave the wording of the message to
 * the code that called them.
 */
#include "door/door_options.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace quorl {

namespace {

// A descriptor number or a node number: plain decimal digits, no sign, within [low, high].
std::optional<int> WholeNumber(std::string_view text, int low, int high) {
  // Nine digits at most, 999999999, fit in an int, so from_chars cannot overflow and its result
  // goes unchecked. Leading zeros count too: ten characters are refused whatever their value.
  if (text.empty() || text.size() > 9) return std::nullopt;
  // from_chars alone would take a minus sign and stop quietly at the first other character, so
  // "-1" and "12x" are refused here.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Both members are views into the argument's text and last only as long as it does.
struct Word {
  std::string_view name;                     // "--node"
  std::optional<std::string_view> attached;  // the value after '=', if written so
};

Word Split(std::string_view arg) {
  // Only the first '=' splits, so "--on-save=a=b" carries the value "a=b". "--node=" has an
  // attached value that is empty, which is not the same as having none: the next word is then not
  // taken.
  const auto eq = arg.find('=');
  if (arg.starts_with("--") && eq != std::string_view::npos)
    return {arg.substr(0, eq), arg.substr(eq + 1)};
  return {arg, std::nullopt};
}

}  // namespace

std::variant<DoorOptions, OptionsError> ParseDoorOptions(std::span<const std::string_view> args) {
  DoorOptions options;
  bool door = false, help = false, version = false;
  bool seen_socket = false, seen_node = false, seen_idle = false, seen_size = false;
  bool seen_on_save = false, seen_on_save_limit = false, deliver = false;
  std::vector<std::string_view> door_only;  // options that mean nothing without --door
  auto error = [](std::string message) { return OptionsError{std::move(message)}; };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const Word word = Split(args[i]);
    const std::string name(word.name);
    // The value of an option that takes one: after '=', or the next word.
    auto value = [&]() -> std::optional<std::string_view> {
      // Taking the next word moves i on, so the loop does not read the value as an option; call
      // this once per option. The word is taken whatever it looks like: "--node --utf8" makes
      // "--utf8" the value, and WholeNumber then refuses it.
      if (word.attached) return word.attached;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    // An empty result means carry on. It runs before value(), so a repeated option is reported as
    // a repeat and not for its value.
    auto once = [&](bool& seen) -> std::optional<OptionsError> {
      if (seen) return error(name + " is given twice");
      seen = true;
      return std::nullopt;
    };
    // For options without a value the target itself records that the option was seen, which works
    // because it starts out false.
    auto flag = [&](bool& target) -> std::optional<OptionsError> {
      if (word.attached) return error(name + " takes no value");
      if (target) return error(name + " is given twice");
      target = true;
      return std::nullopt;
    };

    std::optional<OptionsError> failed;
    if (name == "--help") {
      failed = flag(help);
    } else if (name == "--version") {
      failed = flag(version);
    } else if (name == "--door") {
      if (door) return error("--door is given twice");
      door = true;
      // The path is optional: without it the drop file is the one BBSDEV_DRP names.
      if (word.attached) {
        if (word.attached->empty()) return error("--door= needs a drop file path");
        options.drop_path = std::string(*word.attached);
      } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
        // A word that starts with "--" is the next option and not the path; a path that does start
        // so has to be attached with '='.
        options.drop_path = std::string(args[++i]);
      }
    } else if (name == "--socket" || name == "--node") {
      const bool is_socket = name == "--socket";
      failed = once(is_socket ? seen_socket : seen_node);
      if (failed) return *failed;
      const std::optional<std::string_view> text = value();
      if (!text) return error(name + " needs a number");
      const std::optional<int> number =
          is_socket ? WholeNumber(*text, 0, kMaxDescriptor) : WholeNumber(*text, 1, kMaxNode);
      if (!number)
        return error(name + ": '" + std::string(*text) + "' is not " +
                     (is_socket ? "a descriptor number" : "a node number from 1 to 65535"));
      (is_socket ? options.socket : options.node) = *number;
      door_only.push_back(word.name);
    } else if (name == "--idle") {
      failed = once(seen_idle);
      if (failed) return *failed;
      const std::optional<std::string_view> text = value();
      if (!text) return error("--idle needs a number of minutes");
      const auto limit = ParseIdleMinutes(*text);
      if (!limit)
        return error("--idle: '" + std::string(*text) +
                     "' is not a number of minutes above 0 and at most 1440");
      options.idle_limit = *limit;
      door_only.push_back(word.name);
    } else if (name == "--size") {
      failed = once(seen_size);
      if (failed) return *failed;
      const std::optional<std::string_view> text = value();
      if (!text) return error("--size needs the caller's screen as COLSxROWS");
      const auto size = ParseScreenSize(*text);
      if (!size)
        return error("--size: '" + std::string(*text) + "' is not COLSxROWS (such as 80x25)");
      options.size = *size;
      door_only.push_back(word.name);
    } else if (name == "--on-save") {
      failed = once(seen_on_save);
      if (failed) return *failed;
      const std::optional<std::string_view> text = value();
      // An empty on_save stands for no program, so an empty value is refused and not stored.
      if (!text || text->empty()) return error("--on-save needs a program");
      options.on_save = std::string(*text);
    } else if (name == "--on-save-limit") {
      failed = once(seen_on_save_limit);
      if (failed) return *failed;
      const std::optional<std::string_view> text = value();
      const std::optional<int> seconds =
          text ? WholeNumber(*text, 1, kMaxOnSaveSeconds) : std::nullopt;
      if (!seconds)
        return error("--on-save-limit needs a number of seconds from 1 to " +
                     std::to_string(kMaxOnSaveSeconds));
      options.on_save_limit = std::chrono::seconds(*seconds);
    } else if (name == "--deliver-pending") {
      if (deliver) return error("--deliver-pending is given twice");
      deliver = true;
      const std::optional<std::string_view> text = value();
      if (!text || text->empty()) return error("--deliver-pending needs a folder");
      options.deliver_folder = std::string(*text);
    } else if (name == "--utf8") {
      failed = flag(options.utf8);
      door_only.push_back(word.name);
    } else if (name == "--telnet") {
      failed = flag(options.telnet);
      door_only.push_back(word.name);
    } else if (name.starts_with("-")) {
      // Single-dash words such as "-h" end here too. The whole word is shown, with any '=VALUE' it
      // carries.
      return error("unknown option '" + std::string(args[i]) + "' (quorl --help lists them)");
    } else {
      return error("unexpected argument '" + std::string(args[i]) +
                   "' (quorl --help lists the options)");
    }
    if (failed) return *failed;
  }

  // --help wins over --version, and both skip the checks on how the other options combine, except
  // for the one on --on-save-limit below.
  if (help) {
    options.action = DoorOptions::Action::kHelp;
  } else if (version) {
    options.action = DoorOptions::Action::kVersion;
  } else if (deliver) {
    if (door) return error("--deliver-pending and --door are two things; give one");
    if (!door_only.empty())
      return error(std::string(door_only.front()) + " means nothing with --deliver-pending");
    if (!seen_on_save) return error("--deliver-pending needs --on-save, the program to run");
    options.action = DoorOptions::Action::kDeliverPending;
  } else if (!door) {
    if (!door_only.empty()) return error(std::string(door_only.front()) + " needs --door");
    // The action starts as kDoor, so --door itself sets nothing. Without it, --on-save selects the
    // local program; "--on-save-limit 5" alone passes through with kDoor still set and is stopped
    // by the next check.
    if (seen_on_save)
      options.action = DoorOptions::Action::kLocal;
    else if (!seen_on_save_limit)  // that one is named below
      return error("no --door (quorl --help lists the options)");
  }
  if (seen_on_save_limit && !seen_on_save) return error("--on-save-limit needs --on-save");
  return options;
}

// The limits and defaults in this text are typed by hand (5 minutes, 60 and 3600 seconds), so a
// change to the constants or to the defaults in DoorOptions has to be repeated here.
std::string DoorUsage() {
  return "Usage: quorl [--on-save PROGRAM [--on-save-limit SECONDS]]\n"
         "                            the intro on this terminal\n"
         "       quorl --door [PATH] [OPTIONS]\n"
         "                            one door session for the caller that a bulletin board's\n"
         "                            drop file describes: PATH is DOOR32.SYS, DOOR.SYS,\n"
         "                            DORINFOn.DEF or BBSDEV.DRP, or the folder holding one;\n"
         "                            without PATH, the file that BBSDEV_DRP names\n"
         "       quorl --deliver-pending FOLDER --on-save PROGRAM [--on-save-limit SECONDS]\n"
         "                            run PROGRAM now for every application in FOLDER (a\n"
         "                            door's folder, or its applications/) still marked\n"
         "                            pending, given up ones included\n"
         "Options:\n"
         "  --socket N      the caller's connection is the inherited socket N\n"
         "  --node N        the node number, when the drop file gives none\n"
         "  --size COLSxROWS\n"
         "                  the caller's screen, for a board that passes it (such as 80x24)\n"
         "  --utf8          send UTF-8 instead of code page 437\n"
         "  --idle MINUTES  end the session after this long without a key (default 5;\n"
         "                  fractions allowed)\n"
         "  --telnet        the socket is a raw telnet connection: strip its commands\n"
         "  --on-save PROGRAM\n"
         "                  after each saved application, run PROGRAM with the record's path\n"
         "                  as its one argument (also without --door, for this terminal)\n"
         "  --on-save-limit SECONDS\n"
         "                  stop PROGRAM after this long (default 60, at most 3600)\n"
         "  --help          this text\n"
         "  --version       the program's version\n"
         "The session runs in nodes/N/ of the folder it starts in, which holds part1.dat to\n"
         "part4.dat (else the installed ones); saved applications go to applications/ there.\n"
         "See the manual page quorl(1).\n";
}

std::optional<ScreenSize> ParseScreenSize(std::string_view text) {
  // The first x splits, so "80x25x1" leaves "25x1" for the rows and fails, as does "x25" with its
  // empty side. A side of 0 passes.
  const auto x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const std::optional<int> columns = WholeNumber(text.substr(0, x), 0, kMaxScreenSide);
  const std::optional<int> rows = WholeNumber(text.substr(x + 1), 0, kMaxScreenSide);
  if (!columns || !rows) return std::nullopt;
  return ScreenSize{*columns, *rows};
}

std::optional<std::chrono::milliseconds> ParseIdleMinutes(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::size_t dots = 0, digits = 0;
  // This filter comes before from_chars because that also reads signs, exponents, "inf" and "nan"
  // as a double.
  for (char c : text) {
    if (c == '.')
      ++dots;
    else if (c >= '0' && c <= '9')
      ++digits;
    else
      return std::nullopt;
  }
  // A lone "." has no digit and fails, while "5." and ".25" go on.
  if (dots > 1 || digits == 0) return std::nullopt;
  double minutes = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), minutes);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(minutes > 0) || minutes > kMaxIdleMinutes) return std::nullopt;
  // "0.5" gives 30000 ms. A tiny fraction can still round to nothing: "0.000001" is 0.06 ms and
  // becomes 0, which the next line refuses, so a limit returned is at least 1 ms.
  const auto ms = static_cast<long long>(std::llround(minutes * 60'000));
  if (ms < 1) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace quorl
