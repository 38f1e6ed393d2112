// Delivery at least once: a marked record leaves its mark only through its program's status 0;
// it is tried again on the schedule, at every start, and by the sysop's command; a record saved
// again is delivered once, with its newer content; one process at a time delivers a record. The
// spool is driven here directly, then through the real listener and the real command.
#include "sysop/delivery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/shell_script.h"
#include "support/spawn.h"
#include "support/temp_dir.h"
#include "telnet/listener_fixture.h"

namespace quorl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using delivery::Outcome;
using delivery::Try;

// A file that is missing or cannot be opened reads as the empty string, so a test can compare with
// "" to say that a program wrote nothing.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// text is written out before the next step starts a program that reads it.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Waits until `done` holds, at most `timeout`; whether it held.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds timeout = 10s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so it is tried at least once even with a timeout of
  // 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A folder of records (an applications folder) and a scratch folder for what programs record.
class DeliveryTest : public ::testing::Test {
 protected:
  DeliveryTest() {
    fs::create_directory(records());
    fs::create_directory(seen());
  }

  fs::path records() const { return dir_.path() / "applications"; }
  fs::path seen() const { return dir_.path() / "seen"; }
  fs::path Mark(const std::string& name) const { return records() / ".pending" / name; }

  // A saved record and its mark, as a session leaves them before the program's first run.
  std::string Save(const std::string& name, const std::string& content) {
    // The record is written before it is marked, so a mark does not stand for a record that is not
    // there yet.
    const fs::path record = records() / name;
    WriteFile(record, content);
    // The caller goes into a copy, and the fixture's hook stays without one. The tests pass that
    // bare hook to Deliver, so the "3|Ada|Fake Board" they find in seen/runs must have come from
    // what MarkPending kept.
    SaveHook caller = hook;
    caller.node = "3";
    caller.alias = "Ada";
    caller.board = "Fake Board";
    delivery::MarkPending(caller, record.string());
    return record.string();
  }

  // The program: it appends "try|argument|node|alias|board|content" to seen/runs, and ends with
  // the status that seen/status holds (0 when there is none).
  SaveHook Recorder() {
    // The script reads both the status file and the record when it runs, not when it is written.
    // ExitWith therefore changes the next run without a new script, and the content in a line is
    // what the record held at that moment.
    SaveHook h;
    h.program =
        ShellScript(dir_.path(), "record.sh",
                    "printf '%s|%s|%s|%s|%s|%s\\n' \"$QUORL_ATTEMPT\" \"$1\" \"$QUORL_NODE\" "
                    "\"$QUORL_ALIAS\" \"$QUORL_BOARD\" \"$(cat \"$1\")\" >> " +
                        (seen() / "runs").string() + "\nexit $(cat " +
                        (seen() / "status").string() + " 2>/dev/null || echo 0)\n")
            .string();
    h.limit = 5s;
    return h;
  }

  // The status holds for later runs too, until the next call changes it.
  void ExitWith(int status) { WriteFile(seen() / "status", std::to_string(status)); }
  std::string Runs() { return ReadAll(seen() / "runs"); }

  // Declared before the hook because members are initialised in this order and Recorder() writes
  // its script into this folder. The script only names paths under seen/, which the constructor's
  // body creates afterwards, before a program runs.
  TempDir dir_;
  SaveHook hook = Recorder();
  // One pause of 400 ms between tries, and a day before a record is given up. A test that needs
  // another limit changes its own copy, since the fixture is built anew for each test.
  delivery::Schedule schedule{{400ms}, 24h};
};

TEST_F(DeliveryTest, OnlyStatusZeroRemovesTheMarkAndTheScheduleSaysWhenToTryAgain) {
  const std::string record = Save("ADA.APP", "answers");
  ExitWith(1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kFirst, schedule), Outcome::kFailed);
  EXPECT_TRUE(fs::exists(Mark("ADA.APP")));
  // The failure was a moment ago, so the 400 ms pause still stands. This call runs nothing and
  // counts as no try: the next failure is reported as try 2, not 3.
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kDue, schedule), Outcome::kNotDue);
  // 450 ms is just past the 400 ms pause, so the same kind of try that was not due now runs.
  std::this_thread::sleep_for(450ms);
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kDue, schedule), Outcome::kFailed);
  ExitWith(0);
  // A start tries whatever the pause.
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kAtStart, schedule), Outcome::kDelivered);
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kAtStart, schedule), Outcome::kNothing);
  const std::string what = "quorl: the on-save command " + hook.program + " for " + record;
  // The first failure carries no try number and later lines do. The calls that ended as kNotDue
  // and kNothing printed nothing, or the text would not match exactly.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), what + " failed with status 1\n" + what +
                                                          " failed with status 1 (try 2)\n" + what +
                                                          " is delivered on try 3\n");
  // Every try had the first run's argument and caller.
  const std::string same = "|" + record + "|3|Ada|Fake Board|answers\n";
  EXPECT_EQ(Runs(), "1" + same + "2" + same + "3" + same);
  EXPECT_EQ(delivery::PendingRecords(records().string()), std::vector<std::string>{});
  // An iterator on an empty folder equals the end iterator, so this covers the .tries file beside
  // the mark as well as the mark itself.
  EXPECT_EQ(fs::directory_iterator(records() / ".pending"), fs::directory_iterator())
      << "neither the mark nor its tries are left";
}

TEST_F(DeliveryTest, ADayAfterTheSaveOneLineGivesItUpAndOnlyTheSysopsCommandTriesIt) {
  const std::string record = Save("ADA.APP", "answers");
  // With a limit of 0 a record is past its time as soon as it is saved, hence "after 0 tries" in
  // the line below.
  schedule.give_up = 0ms;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kAtStart, schedule), Outcome::kGivenUp);
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kDue, schedule), Outcome::kGivenUp);
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kAtStart, schedule), Outcome::kGivenUp);
  // Three calls gave the record up but only one line is expected, so having given up must be
  // remembered from one call to the next.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quorl: the on-save command " + hook.program + " for " + record +
                " is given up after 0 tries; its mark stays in " + records().string() +
                "/.pending for quorl --deliver-pending\n");
  EXPECT_EQ(Runs(), "");
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kForced, schedule), Outcome::kDelivered);
  EXPECT_FALSE(fs::exists(Mark("ADA.APP")));
}

TEST_F(DeliveryTest, ARecordSavedAgainIsDeliveredOnceWithItsNewerContent) {
  const std::string record = Save("ADA.APP", "first");
  ExitWith(1);
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kFirst, schedule), Outcome::kFailed);
  ExitWith(0);
  // Saving again marks the record afresh and drops the count of the failed try: the second run is
  // numbered 1, not 2.
  Save("ADA.APP", "second");
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kFirst, schedule), Outcome::kDelivered);
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kAtStart, schedule), Outcome::kNothing);
  const std::string same = "|" + record + "|3|Ada|Fake Board|";
  // The newer one is an application of its own: its first try.
  EXPECT_EQ(Runs(), "1" + same + "first\n1" + same + "second\n");
}

TEST_F(DeliveryTest, ARecordSavedAgainWhileItsProgramRunsStaysMarkedForTheNewerContent) {
  const std::string record = Save("ADA.APP", "first");
  hook.program =
      ShellScript(dir_.path(), "slow.sh",
                  "sleep 0.5\necho \"$(cat \"$1\")\" >> " + (seen() / "runs").string() + "\n")
          .string();
  // The program sleeps 500 ms before it reads the record. The second save comes at about 200 ms,
  // so this first run already prints "second", yet the record stays marked because the save came
  // after the run began. The next run prints "second" again, which gives the two equal lines
  // expected below.
  std::thread first([&] {
    EXPECT_EQ(delivery::Deliver(hook, record, Try::kFirst, schedule), Outcome::kDelivered);
  });
  // Long enough for the first run to take the lock, and short enough to leave about 300 ms of its
  // sleep for the save and the busy try.
  std::this_thread::sleep_for(200ms);
  Save("ADA.APP", "second");
  // The newer save's run waits for the lock rather than deliver at the same time.
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kAtStart, schedule), Outcome::kBusy);
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kFirst, schedule), Outcome::kDelivered);
  first.join();
  EXPECT_EQ(Runs(), "second\nsecond\n");
  EXPECT_FALSE(fs::exists(Mark("ADA.APP")));
}

TEST_F(DeliveryTest, ARecordWhoseLockIsHeldIsLeftToItsHolder) {
  const std::string record = Save("ADA.APP", "answers");
  // A record's lock is on its .tries file beside the mark. flock belongs to the open file
  // description, so this descriptor shuts out Deliver's own open of the file even within one
  // process.
  const int held = open(Mark("ADA.APP.tries").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  for (Try kind : {Try::kAtStart, Try::kDue, Try::kForced})
    EXPECT_EQ(delivery::Deliver(hook, record, kind, schedule), Outcome::kBusy);
  std::thread release([&] {
    std::this_thread::sleep_for(300ms);
    // Closing the only descriptor of this open file releases its lock.
    close(held);
  });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kFirst, schedule), Outcome::kDelivered);
  // The clock starts after the releasing thread does, so part of its 300 ms may be gone already;
  // 250 ms allows for that.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms) << "it did not wait for the lock";
  release.join();
  // The three busy calls used up no try, so this run is still number 1.
  EXPECT_EQ(Runs(), "1|" + record + "|3|Ada|Fake Board|answers\n");
}

// A program's run: its exit status and standard error.
struct Ran {
  // Stays -1 when the pipe cannot be made, and is -1 too for a program ended by a signal, so it
  // cannot be mistaken for an exit status.
  int status = -1;
  std::string err;
};

Ran RunProgram(std::vector<std::string> argv, std::vector<std::string> env = {}) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = Spawn({.argv = std::move(argv),
                           .env = std::move(env),
                           .folder = {},
                           .in = Spawned::kDevNull,
                           .out = Spawned::kDevNull,
                           .err = err[1]});
  // The parent's copy of the writing end must go, or the read loop below would wait for an end of
  // file that cannot come.
  close(err[1]);
  Ran ran;
  char buffer[512];
  ssize_t n;
  while ((n = read(err[0], buffer, sizeof buffer)) > 0) ran.err.append(buffer, n);
  close(err[0]);
  int status = 0;
  // Waited for only after the pipe is drained: a program that writes more than a pipe holds would
  // otherwise block while we wait for its end.
  waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

const std::string kQuorl = std::string(QUORL_BUILD_DIR) + "/quorl";
const std::string kTelnetd = std::string(QUORL_BUILD_DIR) + "/quorl-telnetd";

TEST_F(DeliveryTest, TheSysopsCommandTriesEveryMarkedRecordGivenUpOrNot) {
  const std::string ada = Save("ADA.APP", "a");
  const std::string bob = Save("BOB.APP", "b");
  // The door folder is given here and its applications folder in the later calls; the command
  // finds the records either way. A give-up limit of 0 would stop a scheduled try, but not this
  // command.
  Ran ran =
      RunProgram({kQuorl, "--deliver-pending", dir_.path().string(), "--on-save", hook.program},
                 {"QUORL_DELIVERY_GIVE_UP=0"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "quorl: 2 records delivered\n");
  EXPECT_EQ(Runs(), "1|" + ada + "|3|Ada|Fake Board|a\n1|" + bob + "|3|Ada|Fake Board|b\n");
  EXPECT_EQ(delivery::PendingRecords(records().string()), std::vector<std::string>{});

  Save("ADA.APP", "a");
  ExitWith(4);
  ran = RunProgram({kQuorl, "--deliver-pending", records().string(), "--on-save", hook.program});
  // Status 1 says that records are still pending, whatever status the program itself ended with,
  // here 4. Status 2, below, is for a command line that cannot be carried out.
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "quorl: the on-save command " + hook.program + " for " + ada +
                         " failed with status 4\nquorl: 1 record still pending in " +
                         records().string() + "/.pending\n");
  EXPECT_TRUE(fs::exists(Mark("ADA.APP")));

  ran = RunProgram({kQuorl, "--deliver-pending", records().string()});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.err, "quorl: --deliver-pending needs --on-save, the program to run\n");
}

TEST(OnSaveAtStartTest, TheListenerRefusesAProgramThatCannotRun) {
  TempDir dir;
  // Port 0 lets the system pick a free one. RunProgram reads until standard error closes, so a
  // listener that started after all would hold the test here instead of returning.
  const Ran ran = RunProgram({kTelnetd, "--listen", "127.0.0.1:0", "--on-save",
                              (dir.path() / "no-such-program").string()});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.err, "quorl-telnetd: cannot run the on-save program " +
                         (dir.path() / "no-such-program").string() +
                         ": No such file or directory\n");
}

// The listener on the records' door folder.
class ListenerDeliveryTest : public DeliveryTest {
 protected:
  std::unique_ptr<RunningListener> Listen(std::vector<std::string> env = {}) {
    // The program's path is handed over now, so a test that replaces hook.program must do so
    // before it calls this.
    auto listener = std::make_unique<RunningListener>(
        dir_.path(), std::vector<std::string>{"--on-save", hook.program}, false, env);
    EXPECT_TRUE(listener->Started());
    return listener;
  }
  bool Delivered(const std::string& name) {
    // The mark goes only after the program ended with status 0, so once this holds the run's line
    // is already in seen/runs.
    return WaitUntil([&] { return !fs::exists(Mark(name)); });
  }
};

TEST_F(ListenerDeliveryTest, ARunningListenerTriesAFailedRecordAgainAfterItsPause) {
  // The listener starts before the record exists, so its tries at the start cannot account for the
  // delivery; only the 300 ms pause can.
  auto listener = Listen({"QUORL_DELIVERY_PAUSES=300"});
  const std::string record = Save("ADA.APP", "answers");
  ExitWith(1);
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kFirst, schedule), Outcome::kFailed);
  // Set before the pause is over, so that the listener's first try of the record, number 2,
  // succeeds.
  ExitWith(0);
  EXPECT_TRUE(Delivered("ADA.APP"));
  const std::string same = "|" + record + "|3|Ada|Fake Board|answers\n";
  EXPECT_EQ(Runs(), "1" + same + "2" + same);
}

TEST_F(ListenerDeliveryTest, AListenerStartedAgainTriesAFailedRecordAtOnce) {
  const std::string record = Save("ADA.APP", "answers");
  ExitWith(1);
  EXPECT_EQ(delivery::Deliver(hook, record, Try::kFirst, schedule), Outcome::kFailed);
  ExitWith(0);
  auto listener = Listen();  // the pause is a minute
  // This waits at most 10 s, well under the pause of a minute, so only the try at the start can
  // have removed the mark in time.
  EXPECT_TRUE(Delivered("ADA.APP"));
  const std::string same = "|" + record + "|3|Ada|Fake Board|answers\n";
  EXPECT_EQ(Runs(), "1" + same + "2" + same);
}

// Every process of the session `sid`, killed as a service manager kills what a unit left.
void KillSession(pid_t sid) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only names made wholly of digits are processes; others, such as "self", would make stoi
    // throw.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    // A process that ended since the folder was read gives -1 here, which matches no session
    // because the caller has checked that sid is above 0.
    if (getsid(pid) == sid) kill(pid, SIGKILL);
  }
}

TEST_F(ListenerDeliveryTest, AProgramKilledWithItsListenerIsDeliveredAfterTheRestart) {
  const std::string record = Save("ADA.APP", "answers");
  // The first try hangs until it is killed.
  hook.program =
      ShellScript(dir_.path(), "hang.sh",
                  "if [ \"$QUORL_ATTEMPT\" = 1 ]; then echo $$ > " + (seen() / "pid").string() +
                      "; exec sleep 60; fi\nexec " + hook.program + " \"$@\"\n")
          .string();
  auto listener = Listen();
  ASSERT_TRUE(WaitUntil([&] { return !ReadAll(seen() / "pid").empty(); }));
  // The script writes its own process id and then becomes sleep through exec, so the number is
  // still that of the hanging program.
  const pid_t program = std::stoi(ReadAll(seen() / "pid"));
  // Asked while the program lives, since a dead process has no session to look up.
  const pid_t sid = getsid(program);
  ASSERT_GT(sid, 0);
  // The listener goes first, so it cannot see its program die and take that for an ordinary failed
  // try.
  kill(listener->Pid(), SIGKILL);
  KillSession(sid);
  listener.reset();
  EXPECT_TRUE(fs::exists(Mark("ADA.APP")));

  listener = Listen();
  EXPECT_TRUE(Delivered("ADA.APP"));
  // The killed run wrote no line, as the recorder is reached only from try 2 on. That the number
  // is 2 shows that a try is counted before its program ends.
  EXPECT_EQ(Runs(), "2|" + record + "|3|Ada|Fake Board|answers\n");
}

TEST_F(ListenerDeliveryTest, TwoListenersOnOneFolderNeverDeliverARecordTwiceAtOnce) {
  // Each run holds a folder of its record's name while it runs; the first two tries fail.
  hook.program = ShellScript(dir_.path(), "once.sh",
                             "r=" + seen().string() +
                                 "/running.$(basename \"$1\")\n"
                                 "mkdir \"$r\" || echo \"$1\" >> " +
                                 (seen() / "overlaps").string() +
                                 "\nsleep 0.2\nrmdir \"$r\"\n"
                                 "[ \"$QUORL_ATTEMPT\" -lt 3 ] && exit 1\n"
                                 "echo \"$1\" >> " +
                                 (seen() / "delivered").string() + "\n")
                     .string();
  // mkdir fails when the folder is already there, so a run that overlaps another of the same
  // record leaves a line in seen/overlaps. Tries 1 and 2 exit with 1 and try 3 writes to
  // seen/delivered, so the two listeners have several chances per record to collide.
  std::vector<std::string> records;
  for (const char* name : {"ADA.APP", "BOB.APP", "CY.APP"}) records.push_back(Save(name, name));
  auto first = Listen({"QUORL_DELIVERY_PAUSES=50"});
  auto second = Listen({"QUORL_DELIVERY_PAUSES=50"});
  for (const char* name : {"ADA.APP", "BOB.APP", "CY.APP"}) EXPECT_TRUE(Delivered(name)) << name;
  // With no overlap the file does not exist, and that reads as "".
  EXPECT_EQ(ReadAll(seen() / "overlaps"), "");
  // A multiset keeps duplicates, so a record delivered twice makes the comparison fail where a set
  // would hide it. The order in which the listeners reach the records does not matter.
  std::multiset<std::string> delivered;
  std::istringstream lines(ReadAll(seen() / "delivered"));
  for (std::string line; std::getline(lines, line);) delivered.insert(line);
  EXPECT_EQ(delivered, std::multiset<std::string>(records.begin(), records.end()));
}

}  // namespace
}  // namespace quorl::test
