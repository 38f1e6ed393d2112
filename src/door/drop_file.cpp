/*
 * Finds a bulletin board's drop file and turns its numbered lines into a DropFile. ReadDropFile
 * picks the path from the argument, a folder search or the environment; ReadFile loads it within a
 * size limit and settles its kind from the caller, the name or the contents, in that order;
 * ParseDropFile hands the lines to the parser for that kind. A parser refuses a file only for its
 * comm line, the one that tells how the caller is connected; other fields that are missing or
 * malformed are left unset or empty.
 */
#include "door/drop_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "console/drive.h"
#include "door/door_options.h"

namespace quorl {

namespace {

constexpr char kEndOfFileMark = 0x1A;
constexpr long long kMinutesInADay = 24 * 60;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A whole decimal number with an optional sign; nothing for anything else.
std::optional<long long> Integer(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Fifteen digits stay below 10^15, so neither the sum nor its negation can overflow a long long.
  // A sign with nothing after it is refused here.
  if (text.empty() || text.size() > 15) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::optional<int> InRange(std::optional<long long> value, int low, int high) {
  if (!value || *value < low || *value > high) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<std::chrono::seconds> FromSeconds(std::optional<long long> seconds) {
  if (!seconds || *seconds <= 0) return std::nullopt;
  return std::chrono::seconds(std::min<long long>(*seconds, kMaxTimeLeft.count()));
}

std::optional<std::chrono::seconds> FromMinutes(std::optional<long long> minutes) {
  if (!minutes || *minutes <= 0) return std::nullopt;
  // More than a day of minutes is a seconds count written where the minutes belong.
  return FromSeconds(*minutes > kMinutesInADay ? *minutes : *minutes * 60);
}

// Printable bytes only (code page 437 glyphs, never control bytes), blanks trimmed, kMaxAlias at
// most: the alias may reach the caller's screen.
std::string CleanAlias(std::string_view text) {
  std::string alias;
  for (char c : Trim(text)) {
    // Plain char may be signed, which would make the code page 437 bytes above 127 negative and
    // fail the test for 32 and up.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b != 127 && b != 255) alias.push_back(c);
  }
  // Dropping control bytes can bring blanks to the ends that the first trim could not reach, hence
  // the second.
  const std::string_view trimmed = Trim(alias);
  return std::string(trimmed.substr(0, kMaxAlias));
}

// "COM1:", "COM0", "com2:": the port's number.
std::optional<int> ComPort(std::string_view text) {
  text = Trim(text);
  // Four characters are the least: "COM" and a digit. "COM:" passes this test, but nothing is left
  // for Integer once the colon is gone.
  if (text.size() < 4 || !EqualIgnoringCase(text.substr(0, 3), "COM")) return std::nullopt;
  text.remove_prefix(3);
  if (text.ends_with(':')) text.remove_suffix(1);
  return InRange(Integer(text), 0, 255);
}

// Holds the file's lines and hands out views of them, so a view is valid only while the Lines
// object lives. A line past the end reads as empty, which lets the parsers ask for any line of a
// short file and get a field that is not given.
class Lines {
 public:
  explicit Lines(std::string_view text) : lines_(DropFileLines(text)) {}
  // Line n counted from 1; empty when the file is shorter.
  std::string_view operator[](std::size_t n) const {
    return n >= 1 && n <= lines_.size() ? std::string_view(lines_[n - 1]) : std::string_view();
  }
  std::size_t size() const { return lines_.size(); }

 private:
  std::vector<std::string> lines_;
};

std::string Shown(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 30)) {
    const auto b = static_cast<unsigned char>(c);
    shown.push_back(b >= 32 && b < 127 ? c : '?');
  }
  return shown;
}

DropFileError LineError(std::string_view name, int line, std::string_view want,
                        std::string_view got) {
  return {std::string(name) + ": line " + std::to_string(line) + " should be " + std::string(want) +
          ", not '" + Shown(got) + "'"};
}

std::variant<DropFile, DropFileError> ParseDoor32(const Lines& lines, std::string_view name) {
  // Only a first line that is no number refuses the file; a number other than 0, 1 or 2 is kept as
  // kOther.
  const std::optional<long long> type = Integer(lines[1]);
  if (!type) return LineError(name, 1, "the comm type (0, 1 or 2)", lines[1]);
  DropFile file;
  file.kind = DropFileKind::kDoor32Sys;
  file.comm = *type == 0   ? CommType::kLocal
              : *type == 1 ? CommType::kSerial
              : *type == 2 ? CommType::kTelnet
                           : CommType::kOther;
  file.handle = InRange(Integer(lines[2]), 0, kMaxDescriptor).value_or(-1);
  file.alias = CleanAlias(lines[7].empty() ? lines[6] : lines[7]);
  file.board = CleanAlias(lines[4]);
  // WWIV ("WWIV 5.9.0") writes the seconds left where the minutes belong, whatever their count.
  const std::string_view board = Trim(lines[4]);
  // The unit cannot be told from the number: 1200 seconds lies under 1440, so FromMinutes would
  // make 20 hours of 20 minutes.
  const bool wwiv = board.size() >= 4 && EqualIgnoringCase(board.substr(0, 4), "WWIV");
  file.time_left = wwiv ? FromSeconds(Integer(lines[9])) : FromMinutes(Integer(lines[9]));
  file.node = InRange(Integer(lines[11]), 1, kMaxNode);
  return file;
}

std::variant<DropFile, DropFileError> ParseDoorSys(const Lines& lines, std::string_view name) {
  const std::optional<int> port = ComPort(lines[1]);
  if (!port) return LineError(name, 1, "the comm port (COM0: to COM9:)", lines[1]);
  DropFile file;
  file.kind = DropFileKind::kDoorSys;
  file.comm = *port == 0 ? CommType::kLocal : CommType::kSerial;
  file.node = InRange(Integer(lines[4]), 1, kMaxNode);
  file.alias = CleanAlias(Trim(lines[36]).empty() ? lines[10] : lines[36]);
  file.time_left = FromSeconds(Integer(lines[18]));
  if (!file.time_left) file.time_left = FromMinutes(Integer(lines[19]));
  file.page_length = InRange(Integer(lines[21]), 1, kMaxScreenSide);
  return file;
}

// DORINFOn.DEF: n is 1 to 9, 0 for node 10, then A for 11 onwards; DORINFO.DEF names none.
std::optional<int> DorInfoNode(std::string_view file_name) {
  // Twelve characters put the node character at index 7, as in "DORINFO1.DEF"; "DORINFO.DEF" has
  // eleven and yields no node. 'A' gives 11 and 'Z' gives 36.
  if (file_name.size() != 12) return std::nullopt;
  const char n = DosUpper(file_name[7]);
  if (n >= '1' && n <= '9') return n - '0';
  if (n == '0') return 10;
  if (n >= 'A' && n <= 'Z') return 11 + (n - 'A');
  return std::nullopt;
}

// `name` labels messages, while `file_name` is the name itself, from which the node is read since
// the lines read here hold none.
std::variant<DropFile, DropFileError> ParseDorInfo(const Lines& lines, std::string_view name,
                                                   std::string_view file_name) {
  const std::optional<int> port = ComPort(lines[4]);
  if (!port) return LineError(name, 4, "the comm port (COM0 to COM9)", lines[4]);
  DropFile file;
  file.kind = DropFileKind::kDorInfo;
  file.comm = *port == 0 ? CommType::kLocal : CommType::kSerial;
  std::string caller(Trim(lines[7]));
  const std::string_view last = Trim(lines[8]);
  if (!last.empty()) caller += " " + std::string(last);
  file.alias = CleanAlias(caller);
  file.time_left = FromMinutes(Integer(lines[12]));
  file.node = DorInfoNode(file_name);
  return file;
}

// `known` tells a false that means code page 437 from one that means the name was not recognised.
// Case, '-', '_' and blanks are ignored, so "utf-8" and "UTF_8" both compare as "UTF8".
bool CharsetIsUtf8(std::string_view charset, bool& known) {
  std::string plain;
  for (char c : Trim(charset))
    if (c != '-' && c != '_' && c != ' ') plain.push_back(DosUpper(c));
  known = true;
  if (plain == "UTF8") return true;
  if (plain == "IBM437" || plain == "CP437" || plain == "437" || plain == "CSPC8CODEPAGE437")
    return false;
  known = false;
  return false;
}

std::variant<DropFile, DropFileError> ParseBbsDev(const Lines& lines, std::string_view name,
                                                  std::time_t now) {
  const std::string_view type = Trim(lines[2]);
  if (type.empty()) return LineError(name, 2, "the comm type (local, stdio, socket, ...)", type);
  DropFile file;
  file.kind = DropFileKind::kBbsDev;
  file.comm = EqualIgnoringCase(type, "local")    ? CommType::kLocal
              : EqualIgnoringCase(type, "stdio")  ? CommType::kStdio
              : EqualIgnoringCase(type, "socket") ? CommType::kSocket
              : EqualIgnoringCase(type, "telnet") ? CommType::kTelnet
                                                  : CommType::kOther;
  if (file.comm == CommType::kSocket || file.comm == CommType::kTelnet)
    file.handle = InRange(Integer(lines[3]), 0, kMaxDescriptor).value_or(-1);
  file.alias = CleanAlias(lines[4]);
  file.columns = InRange(Integer(lines[6]), 1, kMaxScreenSide);
  file.rows = InRange(Integer(lines[7]), 1, kMaxScreenSide);
  // "1.320", or "0" for a terminal that is not CTerm.
  const std::string_view cterm = Trim(lines[10]);
  // A digit other than 0 anywhere means CTerm: "1.320" does, "0" and an empty line do not.
  file.cterm = cterm.find_first_of("123456789") != std::string_view::npos;
  if (const std::optional<long long> logoff = Integer(lines[11]); logoff && *logoff > 0)
    file.time_left = FromSeconds(*logoff - static_cast<long long>(now));
  bool known = false;
  const bool utf8 = CharsetIsUtf8(lines[12], known);
  if (known) file.utf8 = utf8;
  file.board = CleanAlias(lines[15]);
  file.node = InRange(Integer(lines[18]), 1, kMaxNode);
  return file;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file of a name we do not know, by what its first lines look like.
std::optional<DropFileKind> Sniff(const Lines& lines) {
  if (ComPort(lines[1])) return DropFileKind::kDoorSys;
  if (lines.size() >= 4 && ComPort(lines[4])) return DropFileKind::kDorInfo;
  const std::string_view type = Trim(lines[2]);
  for (std::string_view word : {"local", "stdio", "socket", "telnet"})
    if (EqualIgnoringCase(type, word)) return DropFileKind::kBbsDev;
  if (InRange(Integer(lines[1]), 0, 2)) return DropFileKind::kDoor32Sys;
  return std::nullopt;
}

std::variant<std::string, DropFileError> ReadSmallFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, O_NOCTTY keeps a terminal
  // from becoming ours, and O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return DropFileError{"cannot read " + path + ": " + std::strerror(errno)};
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0)
    return DropFileError{"cannot read " + path + ": " + std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return DropFileError{path + " is not a plain file"};
  if (static_cast<std::size_t>(st.st_size) > kMaxDropFileSize)
    return DropFileError{path + " is too large to be a drop file"};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DropFileError{"cannot read " + path + ": " + std::strerror(errno)};
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file may grow after fstat, so the limit is checked again on what was really read; at
    // most one buffer is held beyond it.
    if (text.size() > kMaxDropFileSize)
      return DropFileError{path + " is too large to be a drop file"};
  }
  return text;
}

// `kind`: what the file is known to be whatever its name (BBSDEV_DRP names a BBSDEV.DRP).
std::variant<DropFile, DropFileError> ReadFile(const std::string& path, std::time_t now,
                                               std::optional<DropFileKind> kind = std::nullopt) {
  auto text = ReadSmallFile(path);
  if (auto* error = std::get_if<DropFileError>(&text)) return *error;
  const std::string& bytes = std::get<std::string>(text);
  const std::string name = BaseName(path);
  // The name decides before the contents do; Sniff is the last resort for names that are not
  // known.
  if (!kind) kind = DropFileKindOfName(name);
  if (!kind) kind = Sniff(Lines(bytes));
  if (!kind)
    return DropFileError{path +
                         " is not a drop file we read (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, "
                         "BBSDEV.DRP)"};
  auto parsed = ParseDropFile(*kind, bytes, name, now);
  if (auto* file = std::get_if<DropFile>(&parsed)) file->path = path;
  return parsed;
}

// The drop file of a folder, by the order of preference; nothing when it holds none.
std::optional<std::string> FindInFolder(const std::string& folder, std::optional<int> node_hint) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir.get())) names.emplace_back(entry->d_name);
  std::sort(names.begin(), names.end());  // the same choice every time among equals
  // Returns the first match in sorted order, joined to the folder. Capitals sort before small
  // letters, so "DOOR.SYS" is taken before "door.sys".
  auto find = [&](auto matches) -> std::optional<std::string> {
    for (const std::string& name : names)
      if (matches(name)) return folder + "/" + name;
    return std::nullopt;
  };
  auto named = [&](std::string_view wanted) {
    return find([&](const std::string& name) { return EqualIgnoringCase(name, wanted); });
  };
  for (std::string_view wanted : {"BBSDEV.DRP", "DOOR32.SYS", "DOOR.SYS"})
    if (auto found = named(wanted)) return found;
  auto dorinfo = [&](const std::string& name) {
    return DropFileKindOfName(name) == DropFileKind::kDorInfo;
  };
  // The node hint matters among DORINFO files alone, as the three names above have already been
  // tried. DORINFO.DEF has no node and so never equals the hint.
  if (node_hint) {
    if (auto found = find([&](const std::string& name) {
          return dorinfo(name) && DorInfoNode(name) == node_hint;
        }))
      return found;
  }
  // With no match for the hint the order is node 1, then the first numbered file by name, then the
  // one without a number. Digits sort before letters, so DORINFO0.DEF, node 10, comes before
  // DORINFO2.DEF.
  if (auto found = named("DORINFO1.DEF")) return found;
  if (auto found =
          find([&](const std::string& name) { return dorinfo(name) && DorInfoNode(name); }))
    return found;
  return named("DORINFO.DEF");
}

}  // namespace

std::vector<std::string> DropFileLines(std::string_view text) {
  if (const auto mark = text.find(kEndOfFileMark); mark != std::string_view::npos)
    text = text.substr(0, mark);
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // CR, LF and CR LF each end one line. Empty lines are kept because the fields are found by
    // line number: "a\r\n\r\nb" gives "a", "" and "b".
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      // A moved-from string holds no particular value, so it has to be cleared before reuse.
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));  // the last line without its line end
  return lines;
}

std::optional<DropFileKind> DropFileKindOfName(std::string_view name) {
  if (EqualIgnoringCase(name, "DOOR32.SYS")) return DropFileKind::kDoor32Sys;
  if (EqualIgnoringCase(name, "DOOR.SYS")) return DropFileKind::kDoorSys;
  if (EqualIgnoringCase(name, "BBSDEV.DRP")) return DropFileKind::kBbsDev;
  // The length is tested first, which keeps the substr offsets and name[7] within the name.
  if ((name.size() == 12 || name.size() == 11) && EqualIgnoringCase(name.substr(0, 7), "DORINFO") &&
      EqualIgnoringCase(name.substr(name.size() - 4), ".DEF")) {
    if (name.size() == 11) return DropFileKind::kDorInfo;
    const char n = DosUpper(name[7]);
    if ((n >= '0' && n <= '9') || (n >= 'A' && n <= 'Z')) return DropFileKind::kDorInfo;
  }
  return std::nullopt;
}

std::variant<DropFile, DropFileError> ParseDropFile(DropFileKind kind, std::string_view text,
                                                    std::string_view file_name, std::time_t now) {
  const Lines lines(text);
  const std::string name =
      file_name.empty() ? std::string("the drop file") : std::string(file_name);
  if (lines.size() == 0) return DropFileError{name + " is empty"};
  switch (kind) {
    case DropFileKind::kDoor32Sys:
      return ParseDoor32(lines, name);
    case DropFileKind::kDoorSys:
      return ParseDoorSys(lines, name);
    case DropFileKind::kDorInfo:
      return ParseDorInfo(lines, name, file_name);
    case DropFileKind::kBbsDev:
      return ParseBbsDev(lines, name, now);
  }
  return DropFileError{name + " is of no known kind"};
}

std::variant<DropFile, DropFileError> ReadDropFile(const std::optional<std::string>& path,
                                                   const char* bbsdev_env,
                                                   std::optional<int> node_hint, std::time_t now) {
  const bool env_set = bbsdev_env != nullptr && *bbsdev_env != '\0';
  if (!path) {
    if (!env_set) return DropFileError{"--door needs a drop file, or BBSDEV_DRP naming one"};
    return ReadFile(bbsdev_env, now, DropFileKind::kBbsDev);
  }
  struct stat st {};
  if (stat(path->c_str(), &st) != 0)
    return DropFileError{"cannot read " + *path + ": " + std::strerror(errno)};
  // A path that is a file is final: if it cannot be used, the environment is not tried.
  if (!S_ISDIR(st.st_mode)) return ReadFile(*path, now);
  // Trailing slashes go before a file's name is joined on; the size test keeps "/" from becoming
  // empty.
  std::string folder = *path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (std::optional<std::string> found = FindInFolder(folder, node_hint))
    return ReadFile(*found, now);
  // Reached only when the folder holds none, so a drop file found there wins over BBSDEV_DRP.
  if (env_set) return ReadFile(bbsdev_env, now, DropFileKind::kBbsDev);
  return DropFileError{*path +
                       " holds no drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or BBSDEV.DRP)"};
}

}  // namespace quorl
