// quorl-command: the command interpreter the intro runs its command lines through, in the part
// of a DOS COMMAND.COM that the intro needs. Given "/C" and a command text it runs that one
// command in the current directory and ends:
//
//   rename OLD NEW, ren OLD NEW   renames as DOS does: names match without regard to case, and
//                                 '*' and '?' take characters from the old name's base and
//                                 extension. It never replaces an existing file.
//   NAME [ARGUMENTS]              runs NAME from the current directory when it is a program of
//                                 this system (ELF or a #! script, executable); any other file is
//                                 a screen picture, copied to standard output up to its end-of-file
//                                 mark and without its SAUCE record. Anything but a plain file
//                                 (a folder, a FIFO, a device) is no command.
//
// Messages are DOS's own, ended by CR LF. The exit status is 0 when the command did its work and
// 1 when it did not.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/drive.h"

namespace {

using quorl::DosUpper;
using quorl::EqualIgnoringCase;
using quorl::FindEntryIgnoringCase;
using quorl::UniqueFd;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

constexpr std::string_view kBadCommand = "Bad command or file name";
constexpr std::string_view kDuplicateOrNotFound = "Duplicate file name or file not found";
constexpr std::string_view kParameterMissing = "Required parameter missing";
constexpr std::string_view kTooManyParameters = "Invalid number of parameters";
constexpr std::string_view kInvalidParameter = "Invalid parameter";

constexpr char kEndOfFile = 0x1A;
constexpr std::size_t kSauceSize = 128;
constexpr std::size_t kSauceCommentCountOffset = 104;
constexpr std::size_t kCommentLineSize = 64;
constexpr std::string_view kSauceId = "SAUCE00";
constexpr std::string_view kCommentId = "COMNT";

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int Say(std::string_view message) {
  WriteAll(STDOUT_FILENO, std::string(message) + "\r\n");
  return kFailure;
}

std::vector<std::string> SplitAtBlanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (end > i) words.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

// Only names in the current directory: no drive, no folder, no way up.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name != ".";
}

std::vector<std::string> DirectoryEntries() {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("."), closedir);
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The entry that DOS would take for `name`: the exact spelling first, else one that differs
// only in case.
std::optional<std::string> FindEntry(std::string_view name) {
  return FindEntryIgnoringCase(".", name);
}

// ----- rename ----------------------------------------------------------------------------------

struct NameParts {
  std::string_view base;
  std::string_view extension;
};

NameParts Split(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool HasWildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// One part of a DOS pattern against one part of a name: '*' takes the rest, '?' one character
// or none at the part's end.
bool PartMatches(std::string_view pattern, std::string_view part) {
  std::size_t j = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (j < part.size()) ++j;
      continue;
    }
    if (j >= part.size() || DosUpper(part[j]) != DosUpper(p)) return false;
    ++j;
  }
  return j == part.size();
}

bool Matches(std::string_view pattern, std::string_view name) {
  const NameParts p = Split(pattern);
  const NameParts n = Split(name);
  return PartMatches(p.base, n.base) && PartMatches(p.extension, n.extension);
}

// The new name's part: '?' takes the old part's character at that place, '*' the rest of it.
std::string ApplyPart(std::string_view pattern, std::string_view old_part) {
  std::string out;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] == '*') {
      if (k < old_part.size()) out += old_part.substr(k);
      break;
    }
    if (pattern[k] == '?') {
      if (k < old_part.size()) out += old_part[k];
      continue;
    }
    out += pattern[k];
  }
  return out;
}

std::string NewNameFor(std::string_view old_name, std::string_view pattern) {
  const NameParts p = Split(pattern);
  const NameParts o = Split(old_name);
  std::string name = ApplyPart(p.base, o.base);
  const std::string extension = ApplyPart(p.extension, o.extension);
  if (!extension.empty()) name += "." + extension;
  return name;
}

// Whether some entry of `entries` other than `source` already answers to `name`.
bool NameTaken(const std::vector<std::string>& entries, const std::string& name,
               const std::string& source) {
  for (const std::string& entry : entries)
    if (entry != source && EqualIgnoringCase(entry, name)) return true;
  return false;
}

// Renames without ever replacing: the kernel refuses an existing target for us, and where the
// file system cannot promise that, a hard link (which also refuses) and an unlink do it.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(from.c_str(), to.c_str()) != 0) return false;
  if (unlink(from.c_str()) != 0) {
    unlink(to.c_str());
    return false;
  }
  return true;
}

int Rename(const std::vector<std::string>& words) {
  if (words.size() < 3) return Say(kParameterMissing);
  if (words.size() > 3) return Say(kTooManyParameters);
  const std::string& old_pattern = words[1];
  const std::string& new_pattern = words[2];
  if (!IsPlainName(old_pattern) || !IsPlainName(new_pattern)) return Say(kInvalidParameter);

  // The folder is read once; each rename done is written into this listing, so that a later
  // source still finds the names the earlier ones took.
  std::vector<std::string> entries = DirectoryEntries();
  std::vector<std::string> sources;
  if (HasWildcards(old_pattern)) {
    for (const std::string& entry : entries)
      if (Matches(old_pattern, entry)) sources.push_back(entry);
  } else if (std::optional<std::string> entry = FindEntry(old_pattern)) {
    sources.push_back(*entry);
  }
  if (sources.empty()) return Say(kDuplicateOrNotFound);

  bool all_done = true;
  for (const std::string& source : sources) {
    const std::string target = NewNameFor(source, new_pattern);
    if (IsPlainName(target) && !NameTaken(entries, target, source) &&
        RenameNoReplace(source, target)) {
      std::replace(entries.begin(), entries.end(), source, target);
      continue;
    }
    if (all_done) Say(kDuplicateOrNotFound);  // once, for the first that fails
    all_done = false;
  }
  return all_done ? kSuccess : kFailure;
}

// ----- programs and pictures -------------------------------------------------------------------

// Reads exactly `size` bytes at `offset`; false on an error or a file that ends before them.
bool ReadAt(int fd, char* buffer, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, buffer, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Where a picture of `size` bytes ends when no end-of-file mark comes first: before a SAUCE
// record at its tail and the comment block in front of that record. Only the tail is read.
off_t PictureEnd(int fd, off_t size) {
  constexpr auto kRecord = static_cast<off_t>(kSauceSize);
  char record[kSauceSize];
  if (size < kRecord || !ReadAt(fd, record, kSauceSize, size - kRecord) ||
      !std::string_view(record, kSauceSize).starts_with(kSauceId))
    return size;
  const off_t at = size - kRecord;
  const std::size_t comments = static_cast<unsigned char>(record[kSauceCommentCountOffset]);
  const auto block = static_cast<off_t>(kCommentId.size() + comments * kCommentLineSize);
  char id[kCommentId.size()];
  if (comments > 0 && at >= block && ReadAt(fd, id, sizeof id, at - block) &&
      std::string_view(id, sizeof id) == kCommentId)
    return at - block;
  return at;
}

// Copies a screen picture to standard output as it reads it: the bytes before the first
// end-of-file mark, never its SAUCE record. Nothing after the mark is read.
bool ShowPicture(int fd, off_t size) {
  off_t left = PictureEnd(fd, size);
  char buffer[65536];
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(left, sizeof buffer));
    const ssize_t n = read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;  // the file shrank while we read it
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const std::size_t mark = chunk.find(kEndOfFile);
    WriteAll(STDOUT_FILENO, chunk.substr(0, mark));
    if (mark != std::string_view::npos) return true;
    left -= n;
  }
  return true;
}

// Opens a name of the current folder for reading only when it is a plain file. A FIFO would
// hold open() until some writer came, a device's open can act on the device, and neither they
// nor a folder is a command: so the name's type is looked at first, and the descriptor is opened
// without blocking and looked at again, in case the name was replaced in between.
UniqueFd OpenPlainFile(const std::string& name, struct stat& st) {
  if (fstatat(AT_FDCWD, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return {};
  UniqueFd fd(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fd;
}

bool IsNativeProgram(std::string_view head, const struct stat& st) {
  const bool executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  return executable && (head.starts_with("\x7f"
                                         "ELF") ||
                        head.starts_with("#!"));
}

int RunProgram(const std::vector<std::string>& words) {
  if (!IsPlainName(words[0])) return Say(kBadCommand);
  const std::optional<std::string> name = FindEntry(words[0]);
  if (!name) return Say(kBadCommand);

  struct stat st {};
  UniqueFd fd = OpenPlainFile(*name, st);
  if (!fd.Valid()) return Say(kBadCommand);
  char head[4] = {};
  const ssize_t head_size = pread(fd.Get(), head, sizeof head, 0);
  if (head_size < 0) return Say(kBadCommand);

  if (IsNativeProgram(std::string_view(head, static_cast<std::size_t>(head_size)), st)) {
    fd.Reset();
    const std::string path = "./" + *name;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name->c_str()));
    for (std::size_t i = 1; i < words.size(); ++i)
      argv.push_back(const_cast<char*>(words[i].c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    return Say(kBadCommand);
  }

  return ShowPicture(fd.Get(), st.st_size) ? kSuccess : kFailure;
}

int RunCommand(std::string_view text) {
  const std::vector<std::string> words = SplitAtBlanks(text);
  if (words.empty()) return kSuccess;
  if (EqualIgnoringCase(words[0], "rename") || EqualIgnoringCase(words[0], "ren"))
    return Rename(words);
  return RunProgram(words);
}

}  // namespace

int main(int argc, char** argv) {
  // The command tail is "/C" and the text; a caller that split the text gets it joined again.
  if (argc < 3 || !EqualIgnoringCase(argv[1], "/C")) return Say(kParameterMissing);
  std::string text = argv[2];
  for (int i = 3; i < argc; ++i) text += std::string(" ") + argv[i];
  return RunCommand(text);
}
