// The file service. A file table of numbers 1 to 255; each entry is a disk file with its canonical
// name and a 512-byte write buffer, or the console device. Disk output is buffered and reaches the
// host at a full buffer or at the close; the first flush after the open empties the file, so that
// a replaced file holds exactly the lines written since its open. Console device output is
// unbuffered: every byte is one call to standard output.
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
// Every refusal ends the program through ReportFailure. A failed write closes its file first, so
// the program's end does not try it again; what reached the disk before stays there.
#include "console/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <optional>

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

bool IsFileNumber(int number) { return number >= kFirstNumber && number <= kLastNumber; }

}  // namespace

struct FileService::Impl {
  struct Entry {
    bool console_device = false;
    int fd = -1;
    bool regular = false;  // only a regular file can be emptied by truncation
    std::string canonical;
    std::array<char, kBufferSize> buffer{};
    std::size_t waiting = 0;
    bool not_yet_flushed = true;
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

  // Writes the waiting bytes; the first flush empties the file first.
  static std::optional<FailureCode> Flush(Entry& entry) {
    if (entry.not_yet_flushed) {
      entry.not_yet_flushed = false;
      if (entry.regular && ftruncate(entry.fd, 0) != 0)
        return FailureForErrno(errno, FileStep::kWrite);
    }
    std::size_t done = 0;
    while (done < entry.waiting) {
      const ssize_t n = DiskWrite()(entry.fd, entry.buffer.data() + done, entry.waiting - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FailureForErrno(errno, FileStep::kWrite);
      // A disk that takes only part of a write has no room for the rest.
      if (static_cast<std::size_t>(n) < entry.waiting - done) return FailureCode::kDiskFull;
      done += static_cast<std::size_t>(n);
    }
    entry.waiting = 0;
    return std::nullopt;
  }

  // Takes the entry out of the table and lets go of it: the console stops writing to it and its
  // descriptor is closed. Its buffer is flushed first when `flush` is set.
  std::optional<FailureCode> Release(int number, bool flush) {
    auto it = table.find(number);
    Entry entry = std::move(it->second);
    table.erase(it);
    if (console.Channel() == &channel && channel.Number() == number)
      console.SetOutputChannel(nullptr);
    if (entry.console_device) return std::nullopt;
    std::optional<FailureCode> failure = flush ? Flush(entry) : std::nullopt;
    // Linux lets go of the descriptor even when close reports an error, so it is never retried;
    // an error here can still mean that data did not reach the disk.
    if (close(entry.fd) != 0 && errno != EINTR && !failure)
      failure = FailureForErrno(errno, FileStep::kWrite);
    return failure;
  }

  [[noreturn]] void Fail(int number, FailureCode code, SourceLocation where) {
    Release(number, /*flush=*/false);
    ReportFailure(code, where);
  }

  void OpenDisk(const DosPath& path, int number, SourceLocation where) {
    for (const auto& [open_number, entry] : table)
      if (!entry.console_device && entry.canonical == path.canonical)
        ReportFailure(FailureCode::kFileAlreadyOpen, where);
    // Without O_TRUNC: an existing file keeps its contents until the first flush. O_NONBLOCK keeps
    // a FIFO without a reader from hanging the open; it is cleared again at once.
    const std::string host = HostPathOf(path.components);
    const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) ReportFailure(FailureForErrno(errno, FileStep::kOpen), where);
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    Entry& entry = table[number];
    entry.fd = fd;
    entry.regular = regular;
    entry.canonical = path.canonical;
  }
};

FileService::FileService(Console& console) : impl_(std::make_unique<Impl>(console)) {}

FileService::~FileService() {
  // The program ends through CloseAll; whatever a test leaves open is flushed on a best effort,
  // since a destructor has no way to report.
  while (!impl_->table.empty()) impl_->Release(impl_->table.begin()->first, /*flush=*/true);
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
  if (std::optional<FailureCode> failure = impl_->Release(number, /*flush=*/true))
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
