// The file service. A file table of numbers 1 to 255; each entry is a disk file with its canonical
// name and a 512-byte write buffer, or the console device. Disk output is buffered and reaches the
// host at a full buffer or at the close. Console device output is unbuffered: every byte is one
// call to standard output.
//
// A save never loses the file it replaces. A disk file's lines go to a new file in the same folder
// (an unnamed one where the file system has them, else one under a temporary name), and only its
// close puts that file in the place of the old one, in one rename, after everything has reached
// the disk. Until then the old file stays as it was; a save that fails on the way (a full disk, a
// file too large, an error at the close) leaves it whole and leaves no file of its own behind,
// and so does a save cut short by a signal: an unnamed file vanishes by itself, and a temporary
// name is removed by RemovePendingTemporaryFiles. A replaced file keeps its permission bits; a new
// one gets 0666 less the umask. A file with no write permission bit at all is read-only for every
// user, root included.
//
// Files are reached from the drive's root descriptor one folder at a time and no symbolic link is
// followed: a link named like a folder is not one ("Path not found"), and a link named like the
// file is replaced by the file itself, so nothing outside the drive is written. A FIFO or a device
// of the name is written where it is, without blocking, since there is nothing to replace.
//
// DOS names are case-insensitive, and a Linux folder is not. A name finds an existing entry
// whatever its letter case: "report.app" opens and replaces an existing "Report.APP", which keeps
// its name. A new file is created in the letter case it was given. Two numbers are never open on
// names that differ only in case: their canonical names are equal, so the second open is "File
// already open".
//
// Devices: CONS: is standard output. SCRN: is the same screen, so it behaves as CONS:. This machine
// has no keyboard device for output, no serial ports, printers or pipe device, so KYBD:, COM1:,
// COM2:, LPT1: to LPT3: and PIPE: fail with "Device unavailable".
//
// Once a disk file is in place, the host hears of it with the file's path.
//
// Every refusal ends the program through ReportFailure. A failed write closes its file first, so
// the program's end does not try it again.
#include "console/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <random>

#include "console/dos_name.h"
#include "console/drive.h"
#include "console/failure.h"
#include "console/file_errors.h"

namespace quorl {

namespace {

constexpr int kFirstNumber = 1;
constexpr int kLastNumber = 255;
constexpr std::size_t kBufferSize = 512;
constexpr std::string_view kLineEnd = "\r\n";
// The console device never passes this byte on.
constexpr char kSkippedByte = static_cast<char>(255);
// A new file's permissions before the umask; a file being written is private until it is done.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kModeBits = 07777;
// A DOS name never starts with a dot, so no name the program is given meets a temporary one.
constexpr std::string_view kTemporaryPrefix = ".quorl-save-";
constexpr int kTemporaryNameLetters = 12;
constexpr int kTemporaryNameTries = 100;

bool IsFileNumber(int number) { return number >= kFirstNumber && number <= kLastNumber; }

bool IsTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) ||
      name.size() != kTemporaryPrefix.size() + kTemporaryNameLetters)
    return false;
  for (char c : name.substr(kTemporaryPrefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string TemporaryName() {
  static std::mt19937_64 generator(
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(getpid()) << 32));
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name(kTemporaryPrefix);
  for (int i = 0; i < kTemporaryNameLetters; ++i)
    name.push_back(kLetters[generator() % kLetters.size()]);
  return name;
}

// The name through which an open descriptor's file can be linked into a folder.
std::string MagicLinkOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The path of `name` in the folder open as `folder`, as the folder is called now.
std::string HostPathIn(int folder, const std::string& name) {
  char path[PATH_MAX];
  const ssize_t n = readlink(MagicLinkOf(folder).c_str(), path, sizeof path - 1);
  if (n <= 0) return name;
  std::string host(path, static_cast<std::size_t>(n));
  if (host != "/") host += '/';
  return host + name;
}

// The temporary names that exist on disk while a save is in progress, one slot per file number,
// for RemovePendingTemporaryFiles: it may run in a signal handler at any moment, so a slot is
// armed only once its folder and name are in place, and disarmed before they change.
struct PendingName {
  volatile std::sig_atomic_t armed = 0;
  int folder = -1;
  char name[32] = {};
};
static_assert(kTemporaryPrefix.size() + kTemporaryNameLetters < sizeof PendingName::name);

PendingName g_pending[kLastNumber + 1];

void Publish(int number, int folder, const std::string& name) {
  PendingName& slot = g_pending[number];
  slot.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot.folder = folder;
  slot.name[name.copy(slot.name, sizeof slot.name - 1)] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot.armed = 1;
}

void Withdraw(int number) {
  g_pending[number].armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace

void SweepLeftoverSaves(int folder, std::time_t now) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    struct stat st {};
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A record is written and put in place in one go, so its last write dates the save.
    if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && now - st.st_mtime > kLeftoverAge)
      unlinkat(fd, entry->d_name, 0);
  }
  closedir(dir);
}

void RemovePendingTemporaryFiles() {
  const int saved_errno = errno;
  for (PendingName& slot : g_pending) {
    if (!slot.armed) continue;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    unlinkat(slot.folder, slot.name, 0);
    slot.armed = 0;
  }
  errno = saved_errno;
}

struct FileService::Impl {
  struct Entry {
    bool console_device = false;
    std::string canonical;
    // A disk file: the descriptor written to, the folder that holds the file, and the file's host
    // name there (`target`). The descriptor is the new contents' file, unnamed or under the
    // temporary name `temporary`, unless the entry is a FIFO or a device written where it is.
    UniqueFd fd;
    UniqueFd folder;
    std::string target;
    std::string temporary;
    bool in_place = false;
    std::array<char, kBufferSize> buffer{};
    std::size_t waiting = 0;
  };

  // The file that is the console's output channel while a line output to it is carried out.
  class Channel : public OutputChannel {
   public:
    explicit Channel(Impl& impl) : impl_(impl) {}
    void Select(int number, SourceLocation where) {
      number_ = number;
      where_ = where;
    }
    int Number() const { return number_; }
    void ChannelWrite(std::string_view bytes) override { impl_.Put(number_, bytes, where_); }
    void ChannelLineEnd() override { impl_.Put(number_, kLineEnd, where_); }

   private:
    Impl& impl_;
    int number_ = 0;
    SourceLocation where_ = SourceLocation::Current();
  };

  explicit Impl(Console& c) : console(c), channel(*this) {}

  Console& console;
  std::map<int, Entry> table;
  Channel channel;

  Entry& OpenEntry(int number, SourceLocation where) {
    auto it = IsFileNumber(number) ? table.find(number) : table.end();
    if (it == table.end()) ReportFailure(FailureCode::kBadFileNameOrNumber, where);
    return it->second;
  }

  void Put(int number, std::string_view bytes, SourceLocation where) {
    Entry& entry = OpenEntry(number, where);
    if (entry.console_device) {
      for (char byte : bytes)
        if (byte != kSkippedByte) console.WriteStandardOutput(std::string_view(&byte, 1));
      return;
    }
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), kBufferSize - entry.waiting);
      bytes.copy(entry.buffer.data() + entry.waiting, n);
      entry.waiting += n;
      bytes.remove_prefix(n);
      if (entry.waiting == kBufferSize) {
        if (std::optional<FailureCode> failure = Flush(entry)) Fail(number, *failure, where);
      }
    }
  }

  // Writes the waiting bytes.
  static std::optional<FailureCode> Flush(Entry& entry) {
    std::size_t done = 0;
    while (done < entry.waiting) {
      const ssize_t n =
          DiskWrite()(entry.fd.Get(), entry.buffer.data() + done, entry.waiting - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FailureForErrno(errno, FileStep::kWrite);
      // A disk that takes only part of a write has no room for the rest.
      if (static_cast<std::size_t>(n) < entry.waiting - done) return FailureCode::kDiskFull;
      done += static_cast<std::size_t>(n);
    }
    entry.waiting = 0;
    return std::nullopt;
  }

  // Gives the new contents' file a temporary name in its folder through `make`, which is handed a
  // fresh name and tells whether it made the file under it; a name already taken is tried again
  // with another. The name is published for RemovePendingTemporaryFiles. False, with errno from
  // the last try, when no name could be made.
  template <typename Make>
  static bool NameTemporary(int number, Entry& entry, Make make) {
    for (int tries = 0;; ++tries) {
      std::string name = TemporaryName();
      if (make(name.c_str())) {
        Publish(number, entry.folder.Get(), name);
        entry.temporary = std::move(name);
        return true;
      }
      if (errno != EEXIST || tries == kTemporaryNameTries) return false;
    }
  }

  // Lets go of a disk file's new contents: the file the old one would have been replaced with
  // goes, whatever its state, and the old one stays as it was.
  static void Discard(int number, Entry& entry) {
    entry.fd.Reset();
    if (entry.temporary.empty()) return;
    unlinkat(entry.folder.Get(), entry.temporary.c_str(), 0);
    Withdraw(number);
    entry.temporary.clear();
  }

  // Puts a disk file's new contents, all of them flushed, in the place of the old file: on the
  // disk first, then under a name of their own in the folder, then renamed over the old name,
  // which replaces a file or a symbolic link there alike. Any failure discards the new contents.
  static std::optional<FailureCode> PutInPlace(int number, Entry& entry) {
    auto fail = [&](int error) {
      Discard(number, entry);
      return FailureForErrno(error, FileStep::kWrite);
    };
    if (fsync(entry.fd.Get()) != 0) return fail(errno);
    // An unnamed file is linked in only now, so that a name of its own exists for as short a time
    // as possible.
    if (entry.temporary.empty() && !NameTemporary(number, entry, [&](const char* name) {
          return linkat(AT_FDCWD, MagicLinkOf(entry.fd.Get()).c_str(), entry.folder.Get(), name,
                        AT_SYMLINK_FOLLOW) == 0;
        }))
      return fail(errno);
    // Linux lets go of the descriptor even when close reports an error, so it is never retried;
    // an error here can still mean that data did not reach the disk.
    if (close(entry.fd.Release()) != 0 && errno != EINTR) return fail(errno);
    if (RenameIntoPlace()(entry.folder.Get(), entry.temporary.c_str(), entry.folder.Get(),
                          entry.target.c_str()) != 0)
      return fail(errno);
    Withdraw(number);
    entry.temporary.clear();
    return std::nullopt;
  }

  // Takes the entry out of the table and lets go of it: the console stops writing to it and its
  // descriptor is closed. With `commit` its buffer is flushed first and a disk file is put in
  // place; without it, a disk file's new contents are discarded.
  std::optional<FailureCode> Release(int number, bool commit) {
    auto it = table.find(number);
    Entry entry = std::move(it->second);
    table.erase(it);
    if (console.Channel() == &channel && channel.Number() == number)
      console.SetOutputChannel(nullptr);
    if (entry.console_device) return std::nullopt;
    std::optional<FailureCode> failure = commit ? Flush(entry) : std::nullopt;
    if (!commit || failure) {
      Discard(number, entry);
      return failure;
    }
    if (!entry.in_place) {
      failure = PutInPlace(number, entry);
      if (!failure) console.GetHost().FileSaved(HostPathIn(entry.folder.Get(), entry.target));
      return failure;
    }
    if (close(entry.fd.Release()) != 0 && errno != EINTR)
      return FailureForErrno(errno, FileStep::kWrite);
    return std::nullopt;
  }

  [[noreturn]] void Fail(int number, FailureCode code, SourceLocation where) {
    Release(number, /*commit=*/false);
    ReportFailure(code, where);
  }

  [[noreturn]] static void FailOpen(int error, SourceLocation where) {
    ReportFailure(FailureForErrno(error, FileStep::kOpen), where);
  }

  void OpenDisk(const DosPath& path, int number, SourceLocation where) {
    for (const auto& [open_number, entry] : table)
      if (!entry.console_device && entry.canonical == path.canonical)
        ReportFailure(FailureCode::kFileAlreadyOpen, where);
    HostPlace place = PlaceOf(path.components);
    if (!place.folder.Valid()) FailOpen(place.error, where);
    if (place.name.empty()) FailOpen(EISDIR, where);  // the root itself
    Entry entry;
    entry.canonical = path.canonical;
    entry.folder = std::move(place.folder);
    entry.target = std::move(place.name);
    const int folder = entry.folder.Get();
    const char* target = entry.target.c_str();

    std::optional<mode_t> kept_mode;
    struct stat st {};
    if (fstatat(folder, target, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) FailOpen(EISDIR, where);
      if (S_ISREG(st.st_mode)) {
        // Read-only for every user alike, root too, as the read-only attribute is; otherwise the
        // user must be one who may write the file, though the file is replaced, not written.
        if ((st.st_mode & kWriteBits) == 0) FailOpen(EACCES, where);
        if (faccessat(folder, target, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
          FailOpen(errno, where);
        kept_mode = st.st_mode & kModeBits;
      } else if (!S_ISLNK(st.st_mode)) {
        OpenInPlace(std::move(entry), number, where);
        return;
      }
      // A symbolic link of the name is replaced by the file; where it points is never touched.
    } else if (errno != ENOENT) {
      FailOpen(errno, where);
    }

    const mode_t mode = kept_mode ? kPrivateMode : kNewFileMode;
    entry.fd = UniqueFd(OpenUnnamedFile()(folder, mode));
    // The unnamed file can be linked in at the close only through /proc.
    if (entry.fd.Valid() && access(MagicLinkOf(entry.fd.Get()).c_str(), F_OK) != 0) {
      entry.fd.Reset();
      errno = EOPNOTSUPP;
    }
    if (!entry.fd.Valid()) {
      // A file system without unnamed files: a new file under a temporary name instead.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) FailOpen(errno, where);
      if (!NameTemporary(number, entry, [&](const char* name) {
            entry.fd = UniqueFd(
                openat(folder, name,
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
            return entry.fd.Valid();
          }))
        FailOpen(errno, where);
    }
    if (kept_mode && fchmod(entry.fd.Get(), *kept_mode) != 0) {
      const int error = errno;
      Discard(number, entry);
      FailOpen(error, where);
    }
    table.emplace(number, std::move(entry));
  }

  // A FIFO or a device of the file's name: written where it is. Without blocking, so that a FIFO
  // nobody reads is refused at once ("Device unavailable") and a device that takes no more bytes
  // fails instead of hanging.
  void OpenInPlace(Entry entry, int number, SourceLocation where) {
    entry.fd = UniqueFd(openat(entry.folder.Get(), entry.target.c_str(),
                               O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!entry.fd.Valid()) FailOpen(errno, where);
    struct stat st {};
    // Replaced by a file or a folder since it was looked at: not written in place.
    if (fstat(entry.fd.Get(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
      FailOpen(EACCES, where);
    entry.in_place = true;
    table.emplace(number, std::move(entry));
  }
};

FileService::FileService(Console& console) : impl_(std::make_unique<Impl>(console)) {}

FileService::~FileService() {
  // The program ends through CloseAll; whatever a test leaves open is flushed on a best effort,
  // since a destructor has no way to report.
  while (!impl_->table.empty()) impl_->Release(impl_->table.begin()->first, /*commit=*/true);
  if (impl_->console.Channel() == &impl_->channel) impl_->console.SetOutputChannel(nullptr);
}

void FileService::OpenForOutput(std::string_view name, int number, SourceLocation where) {
  if (name.empty()) ReportFailure(FailureCode::kBadFileNameOrNumber, where);
  const std::optional<Device> device = DeviceNamed(name);
  std::optional<DosPath> path;
  if (!device) {
    auto checked = CheckDosName(name);
    if (const FailureCode* failure = std::get_if<FailureCode>(&checked))
      ReportFailure(*failure, where);
    path = std::move(std::get<DosPath>(checked));
  }
  if (!IsFileNumber(number)) ReportFailure(FailureCode::kBadFileNameOrNumber, where);
  if (impl_->table.contains(number)) ReportFailure(FailureCode::kFileAlreadyOpen, where);
  if (path) {
    impl_->OpenDisk(*path, number, where);
    return;
  }
  switch (*device) {
    case Device::kConsole:
    case Device::kScreen:
      impl_->table[number].console_device = true;
      return;
    default:
      ReportFailure(FailureCode::kDeviceUnavailable, where);
  }
}

void FileService::WriteLine(int number, std::string_view text, SourceLocation where) {
  impl_->OpenEntry(number, where);
  impl_->Put(number, text, where);
  impl_->Put(number, kLineEnd, where);
}

void FileService::WriteLine(int number, const std::function<std::string()>& produce_text,
                            SourceLocation where) {
  impl_->OpenEntry(number, where);
  // The file is the output channel until the first WriteText of the producing procedure has
  // written its text and line end there, or until the console performs a line end by itself.
  Console& console = impl_->console;
  impl_->channel.Select(number, where);
  console.SetOutputChannel(&impl_->channel);
  struct BackToScreen {
    Impl& impl;
    ~BackToScreen() {
      if (impl.console.Channel() == &impl.channel) impl.console.SetOutputChannel(nullptr);
    }
  } back_to_screen{*impl_};
  const std::string text = produce_text();
  console.SetOutputChannel(nullptr);
  impl_->Put(number, text, where);
  impl_->Put(number, kLineEnd, where);
}

void FileService::CloseFile(int number, SourceLocation where) {
  if (!impl_->table.contains(number)) return;
  if (std::optional<FailureCode> failure = impl_->Release(number, /*commit=*/true))
    ReportFailure(*failure, where);
}

void FileService::CloseAll(SourceLocation where) {
  // Every file is closed even when one of them fails; the first failure is reported afterwards.
  std::optional<FailureCode> first_failure;
  while (!impl_->table.empty()) {
    std::optional<FailureCode> failure = impl_->Release(impl_->table.begin()->first, true);
    if (failure && !first_failure) first_failure = failure;
  }
  if (first_failure) ReportFailure(*first_failure, where);
}

}  // namespace quorl
