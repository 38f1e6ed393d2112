/*
 * Keeps a mark beside each saved record until the sysop's program has accepted it, and runs the
 * program again while the mark is there. MarkPending() writes the mark; Deliver() locks the
 * record, compares the mark with the tries counted so far, runs the program and removes both files
 * on success. StartTries() and DeliverPendingNow() call Deliver() in a forked process for each
 * marked record. Those processes share their state through the files in the pending folder, where
 * NAME.tries is lock and counter in one. The token ties a count to one save, so a newer save
 * starts again from zero.
 */
#include "sysop/delivery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>

#include "sysop/error_log.h"

namespace quorl::delivery {

namespace {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

constexpr std::string_view kMarkFirstLine = "quorl pending delivery";
constexpr std::string_view kTriesSuffix = ".tries";

// Wall clock, not a steady one: the times are kept in files and compared by other processes, even
// after a reboot.
long long NowMs() {
  return std::chrono::duration_cast<Milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Place {
  std::string folder;  // the record's folder
  std::string name;    // the record's name
  std::string pending() const { return folder + "/" + kPendingFolder; }
  std::string mark() const { return pending() + "/" + name; }
  std::string tries() const { return mark() + std::string(kTriesSuffix); }
};

// "log/a" gives folder "log" and name "a", so the mark is log/.pending/a and the tries
// log/.pending/a.tries. A bare name counts as in ".", and "/a" keeps "/" as its folder.
Place PlaceOf(const std::string& record_path) {
  const std::size_t slash = record_path.rfind('/');
  if (slash == std::string::npos) return {".", record_path};
  return {slash == 0 ? "/" : record_path.substr(0, slash), record_path.substr(slash + 1)};
}

struct Mark {
  std::string token;  // different for every save
  long long saved_ms = 0;
  std::string node, alias, board;
};

std::string Clean(const std::string& value) { return CleanEnvironmentEntry("", value).substr(1); }

std::optional<std::string> ReadSmallFile(int fd) {
  std::string text;
  char buffer[1024];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    // Our own files are far smaller; anything over 64 KiB is refused whole, not read in part.
    if (text.size() > 64 * 1024) return std::nullopt;
  }
  return text;
}

// Nothing comes back for a file that is missing, unreadable, a symbolic link, without our first
// line or without a token. Deliver() relies on the token never being empty.
std::optional<Mark> ReadMark(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  const std::optional<std::string> text = ReadSmallFile(fd);
  close(fd);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  if (!std::getline(in, line) || line != kMarkFirstLine) return std::nullopt;
  Mark mark;
  while (std::getline(in, line)) {
    // Split at the first '=' only, so "alias=a=b" keeps the value "a=b". Lines without one and
    // unknown keys are skipped.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "token") mark.token = value;
    if (key == "saved") mark.saved_ms = std::atoll(value.c_str());
    if (key == "node") mark.node = value;
    if (key == "alias") mark.alias = value;
    if (key == "board") mark.board = value;
  }
  if (mark.token.empty()) return std::nullopt;
  return mark;
}

// What NAME.tries holds: the save it counts for, how often it was tried and when last, and
// whether the giving up is logged.
struct Tries {
  std::string token;
  int count = 0;
  long long last_ms = 0;
  bool given_up = false;
};

Tries ReadTries(int fd) {
  Tries tries;
  lseek(fd, 0, SEEK_SET);
  const std::optional<std::string> text = ReadSmallFile(fd);
  if (!text) return tries;
  std::istringstream in(*text);
  int given_up = 0;
  // A new, empty or damaged file counts as no tries at all. Its empty token matches no mark, so
  // Deliver() starts a fresh count.
  if (!(in >> tries.token >> tries.count >> tries.last_ms >> given_up)) return Tries{};
  tries.given_up = given_up != 0;
  return tries;
}

// Only ever read under its lock, so written in place.
void WriteTries(int fd, const Tries& tries) {
  const std::string text = tries.token + " " + std::to_string(tries.count) + " " +
                           std::to_string(tries.last_ms) + " " + (tries.given_up ? "1" : "0") +
                           "\n";
  // Emptied first, or a shorter line would leave the end of a longer one behind it.
  if (ftruncate(fd, 0) != 0) return;
  if (pwrite(fd, text.data(), text.size(), 0) < 0) return;
}

// The lock of a record's delivery: NAME.tries locked, and still the file of that name (whoever
// delivered before may have removed it meanwhile). -1 when another process holds it and `wait`
// is false, or it cannot be had.
int Lock(const Place& place, bool wait, bool& busy) {
  busy = false;
  for (int round = 0; round < 100; ++round) {
    const int fd = open(place.tries().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    int locked;
    while ((locked = flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      // Tells "another process holds it" from a real error, which Deliver() reports as kBusy and
      // kFailed.
      busy = errno == EWOULDBLOCK;
      close(fd);
      return -1;
    }
    struct stat held {
    }, named{};
    // While we waited, the holder may have finished and unlinked the file. Our lock is then on a
    // file without a name, and a third process could create and lock a new one. Comparing device
    // and inode finds this, and the next round opens the file that has the name now.
    if (fstat(fd, &held) == 0 && stat(place.tries().c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return fd;
    close(fd);
  }
  return -1;
}

// Removes the mark (if it is still `token`'s) and the tries, the lock `fd` held.
void Finish(const Place& place, const std::string& token, int fd) {
  // A save made while the program ran has put a mark with another token here. That mark and the
  // tries then stay, and the next try delivers the newer content.
  const std::optional<Mark> now = ReadMark(place.mark());
  if (!now || now->token == token) {
    // The mark goes before the tries: the other way round, another process could lock a new tries
    // file, still find the mark and run the program again.
    unlink(place.mark().c_str());
    unlink(place.tries().c_str());
  }
  close(fd);
}

// With the default pauses, 1 try gives 1 minute, 2 give 5, and 4 or more give 60. An empty list
// means no pause.
Milliseconds PauseAfter(const Schedule& schedule, int tries) {
  if (schedule.pauses.empty()) return 0ms;
  const std::size_t at = static_cast<std::size_t>(tries < 1 ? 0 : tries - 1);
  return schedule.pauses[std::min(at, schedule.pauses.size() - 1)];
}

std::vector<Milliseconds> ParseList(const char* text) {
  std::vector<Milliseconds> values;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const long long value = std::strtoll(item.c_str(), &end, 10);
    // One bad item empties the whole list: for "100,x" or "100,,200" the caller keeps its default
    // instead of half a schedule.
    if (end == item.c_str() || *end != '\0' || value < 0) return {};
    values.emplace_back(value);
  }
  return values;
}

void WaitFor(pid_t pid, int* status = nullptr) {
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Schedule DefaultSchedule() { return {{1min, 5min, 15min, 60min}, 24h}; }

Schedule ScheduleFromEnvironment() {
  Schedule schedule = DefaultSchedule();
  if (const char* pauses = std::getenv("QUORL_DELIVERY_PAUSES")) {
    std::vector<Milliseconds> values = ParseList(pauses);
    if (!values.empty()) schedule.pauses = std::move(values);
  }
  if (const char* give_up = std::getenv("QUORL_DELIVERY_GIVE_UP")) {
    const std::vector<Milliseconds> values = ParseList(give_up);
    if (values.size() == 1) schedule.give_up = values[0];
  }
  return schedule;
}

bool MarkPending(const SaveHook& hook, const std::string& record_path) {
  const Place place = PlaceOf(record_path);
  const auto complain = [&](const std::string& what) {
    error_log::Line(save_hook::LineStart(hook, record_path) + ": cannot mark it pending in " +
                    place.pending() + ": " + what);
    return false;
  };
  if (mkdir(place.pending().c_str(), 0750) != 0 && errno != EEXIST)
    return complain(std::strerror(errno));
  std::random_device random;
  // The random part keeps two saves by one process within the same millisecond apart.
  const std::string token =
      std::to_string(NowMs()) + "-" + std::to_string(getpid()) + "-" + std::to_string(random());
  const std::string text = std::string(kMarkFirstLine) + "\ntoken=" + token +
                           "\nsaved=" + std::to_string(NowMs()) + "\nnode=" + Clean(hook.node) +
                           "\nalias=" + Clean(hook.alias) + "\nboard=" + Clean(hook.board) + "\n";
  // Whole or not at all: written under a name of its own, on the disk, then renamed into place.
  const std::string temporary = place.pending() + "/.mark-" + token;
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) return complain(std::strerror(errno));
  const bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  // Kept now because close() below may change errno.
  const int error = errno;
  // The order matters: close() runs in every case, and the rename only when all before it
  // succeeded. Until then an older mark of this name stays as it was.
  if (close(fd) != 0 || !written || rename(temporary.c_str(), place.mark().c_str()) != 0) {
    const int last = written ? errno : error;
    unlink(temporary.c_str());
    return complain(std::strerror(last));
  }
  return true;
}

Outcome Deliver(const SaveHook& hook, const std::string& record_path, Try kind,
                const Schedule& schedule) {
  const Place place = PlaceOf(record_path);
  // Looked at before locking, since Lock() would create a tries file for a record that has no
  // mark.
  if (access(place.mark().c_str(), F_OK) != 0) return Outcome::kNothing;
  bool busy = false;
  // Only the run after a save waits. If an earlier save is still being delivered, it takes its
  // turn afterwards with the new mark; the other kinds return kBusy.
  const int fd = Lock(place, kind == Try::kFirst, busy);
  if (fd < 0) return busy ? Outcome::kBusy : Outcome::kFailed;
  // Read only under the lock: while we waited, the holder may have removed the mark or a save
  // replaced it.
  const std::optional<Mark> mark = ReadMark(place.mark());
  if (!mark) {
    // Delivered meanwhile (or no mark of ours): nothing to do, nothing to keep.
    if (access(place.mark().c_str(), F_OK) != 0) unlink(place.tries().c_str());
    close(fd);
    return Outcome::kNothing;
  }
  Tries tries = ReadTries(fd);
  // The count belongs to an earlier save, so this one begins at 0 tries and not given up.
  if (tries.token != mark->token) tries = Tries{mark->token};
  const long long now = NowMs();
  const std::string what = save_hook::LineStart(hook, record_path);
  // The first run and the sysop's command skip both time checks; a start skips only the pause.
  if (kind == Try::kAtStart || kind == Try::kDue) {
    if (now - mark->saved_ms >= schedule.give_up.count()) {
      // given_up is stored with the tries, so later rounds do not log the line again.
      if (!tries.given_up) {
        error_log::Line(what + " is given up after " + std::to_string(tries.count) +
                        (tries.count == 1 ? " try" : " tries") + "; its mark stays in " +
                        place.pending() + " for quorl --deliver-pending");
        tries.given_up = true;
        WriteTries(fd, tries);
      }
      close(fd);
      return Outcome::kGivenUp;
    }
    // After the second try at 12:00 the default pause is 5 minutes, so a timer round at 12:04
    // leaves the record alone. A record never tried is due at once.
    if (kind == Try::kDue && tries.count > 0 &&
        now < tries.last_ms + PauseAfter(schedule, tries.count).count()) {
      close(fd);
      return Outcome::kNotDue;
    }
  }
  // Only a record that does not exist loses its mark; with another error, such as a denied folder,
  // the try goes ahead.
  if (access(record_path.c_str(), F_OK) != 0 && errno == ENOENT) {
    error_log::Line(what + ": the record is gone, so is its mark");
    Finish(place, mark->token, fd);
    return Outcome::kNothing;
  }
  // Counted and written before the program runs, so that a try killed halfway still counts and its
  // pause holds.
  ++tries.count;
  tries.last_ms = now;
  WriteTries(fd, tries);
  SaveHook with = hook;
  // The process trying now may serve another node or none, so these three come from the save; the
  // program and its limit stay the hook's.
  with.node = mark->node;
  with.alias = mark->alias;
  with.board = mark->board;
  const std::string note = tries.count > 1 ? " (try " + std::to_string(tries.count) + ")" : "";
  if (!save_hook::RunOnce(with, record_path, tries.count, note)) {
    // Mark and tries stay for the next try; closing only gives up the lock.
    close(fd);
    return Outcome::kFailed;
  }
  if (tries.count > 1)
    error_log::Line(what + " is delivered on try " + std::to_string(tries.count));
  Finish(place, mark->token, fd);
  return Outcome::kDelivered;
}

std::vector<std::string> PendingRecords(const std::string& records_folder) {
  std::vector<std::string> records;
  const std::string pending = records_folder + "/" + kPendingFolder;
  DIR* dir = opendir(pending.c_str());
  // No folder means nothing was ever marked here, which is no error.
  if (dir == nullptr) return records;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The dot skips ".", ".." and the temporary files MarkPending() has not yet renamed.
    if (name.empty() || name[0] == '.' || name.ends_with(kTriesSuffix)) continue;
    records.push_back(records_folder + "/" + name);
  }
  closedir(dir);
  std::sort(records.begin(), records.end());
  return records;
}

pid_t StartTries(const SaveHook& hook, const std::string& records_folder, Try kind, bool detached) {
  // Most starts find nothing marked, and then cost no process.
  if (hook.program.empty() || PendingRecords(records_folder).empty()) return -1;
  // Before the fork, so that on a terminal the children write to the pipe this process reads. A
  // child that checked first by itself would make a pipe of its own, and its lines would be lost
  // here.
  error_log::Prepare();
  const int alive = detached ? save_hook::AliveFd(hook.limit) : -1;
  const pid_t pid = fork();
  if (pid != 0) {
    // This child ends as soon as it has forked again, so the wait is short.
    if (pid > 0 && detached) WaitFor(pid);
    return detached ? 0 : pid;
  }
  if (!save_hook::BecomeWatcher(alive)) _exit(0);
  // The middle process exits, which leaves the one doing the work no child of the caller.
  if (detached && fork() != 0) _exit(0);
  const Schedule schedule = ScheduleFromEnvironment();
  std::vector<pid_t> watchers;
  for (const std::string& record : PendingRecords(records_folder)) {
    // A process for each record, so that a slow program holds up only its own. Where the fork
    // fails, the mark stays for a later round.
    const pid_t watcher = fork();
    if (watcher == 0) {
      Deliver(hook, record, kind, schedule);
      _exit(0);
    }
    if (watcher > 0) watchers.push_back(watcher);
  }
  for (pid_t watcher : watchers) WaitFor(watcher);
  // _exit() and not exit(): the parent's exit handlers and its copied stdio buffers must not run
  // or be written here.
  _exit(0);
}

int DeliverPendingNow(const SaveHook& hook, const std::string& records_folder) {
  error_log::Prepare();
  const Schedule schedule = ScheduleFromEnvironment();
  int left = 0, delivered = 0;
  for (const std::string& record : PendingRecords(records_folder)) {
    const pid_t watcher = fork();
    if (watcher == 0) {
      if (!save_hook::BecomeWatcher()) _exit(1);
      const Outcome outcome = Deliver(hook, record, Try::kForced, schedule);
      // The exit status carries the outcome to the parent: 2 for busy, 3 for delivered, 0 for the
      // rest, failures included.
      _exit(outcome == Outcome::kBusy ? 2 : outcome == Outcome::kDelivered ? 3 : 0);
    }
    int status = 0;
    if (watcher > 0) WaitFor(watcher, &status);
    // Lines held back for a terminal are shown after each record, not only at the end.
    error_log::FlushWaiting();
    if (watcher < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 2))
      error_log::Line("quorl: " + record + " is being delivered by another process right now");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) ++delivered;
    // Counted by the mark, not by the outcome: a record saved again during its delivery counts as
    // delivered and as left.
    if (access((PlaceOf(record).mark()).c_str(), F_OK) == 0) ++left;
  }
  if (delivered > 0)
    error_log::Line("quorl: " + std::to_string(delivered) +
                    (delivered == 1 ? " record delivered" : " records delivered"));
  error_log::FlushWaiting();
  return left;
}

}  // namespace quorl::delivery
