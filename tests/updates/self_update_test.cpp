// The self-update's Linux layer end to end: the development release feed on 127.0.0.1, releases
// signed by minisign with the development key, and a probe program that updates itself through
// AppReleaseSource and DownloadedUpdate, replaces its own file and execs the new one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "common/encoding.hpp"
#include "platform/platform.hpp"
#include "release_feed.hpp"
#include "support/signing_tool.hpp"
#include "support/temp_dir.hpp"
#include "updates/self_update.hpp"

namespace nuvrek {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

// The same probe source built twice: this one reports 0.1.8 and updates itself, the next one only
// logs its start and exits with 0.
const fs::path PROBE = fs::path(NUVREK_BINARY_DIR) / "tests/updates/update_probe";
const fs::path PROBE_NEXT = fs::path(NUVREK_BINARY_DIR) / "tests/updates/update_probe_next";
const fs::path MAKE_RELEASE = fs::path(NUVREK_SOURCE_DIR) / "dev/updates/make-release";
// Serves as both group and user id when a test run by root needs a process without root's rights.
constexpr uid_t NOBODY = 65534;

// Names of all direct entries, links and folders included, so a temporary file left beside the
// program makes a comparison fail. A set makes the order in which the folder is read irrelevant.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::vector<std::string> lines(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(read_bytes(file));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A folder laid out as an installed launcher: bin/nuvrek-launcher is the probe at 0.1.8.
struct Installed {
  // Members are initialised in the order they are declared, and the paths below are built from
  // this one, so it has to stay first.
  testing::TempDir root;
  fs::path bin = root.path() / "bin";
  fs::path program = bin / "nuvrek-launcher";
  fs::path log = root.path() / "log" / "probe.log";
  std::string old_bytes = read_bytes(PROBE);

  Installed() {
    // Another user must be able to pass through this folder to reach the program when the probe
    // runs as NOBODY.
    fs::permissions(root.path(), fs::perms(0755));
    fs::create_directories(bin);
    write_bytes(program, old_bytes);
    // execv needs the execute bit, and the tests later expect the replacement to carry this same
    // mode.
    fs::permissions(program, fs::perms(0755));
    fs::create_directories(log.parent_path());
    // Open to everyone so that the probe can create its log as NOBODY too, while bin stays closed
    // to that user.
    fs::permissions(log.parent_path(), fs::perms(0777));
  }

  // Starts the probe (as another user when `as_nobody`); its pid.
  pid_t start(const std::string& feed_url, bool as_nobody = false) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The group goes first: once the user id is dropped, the process may no longer change its
      // group. Code 120 means that this step failed, 121 that the exec did.
      if (as_nobody && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) ::_exit(120);
      // Named strings, because argv below holds pointers into them that must stay valid until
      // execv.
      const std::string exe = program.string(), key = testing::dev_public_key().string();
      ::setenv("NUVREK_PROBE_LOG", log.c_str(), 1);
      // The probe uses only the feed and the key; the two extra arguments are there to show in the
      // log that a restart passes everything on.
      const char* argv[] = {exe.c_str(), feed_url.c_str(), key.c_str(), "--extra", "arg two", nullptr};
      ::execv(exe.c_str(), const_cast<char* const*>(argv));
      ::_exit(121);
    }
    // Only the parent gets here. The caller has to wait for the pid, or the ended child remains as
    // a zombie.
    return pid;
  }

  // Runs the probe to its end; its exit code.
  int run(const std::string& feed_url, bool as_nobody = false) const {
    // The restart is an exec and keeps the pid, so waiting for it covers the new program as well.
    // After a good update the exit code is therefore the new probe's.
    const pid_t pid = start(feed_url, as_nobody);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal is reported as shells do it: SIGKILL, signal 9, gives 137, apart from the
    // probe's own small codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// A release made by dev/updates/make-release from `program`.
struct MadeRelease {
  std::string program;
  std::string signature;
};

MadeRelease make_release(const fs::path& program, const std::string& version, const fs::path& out) {
  // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. A failure here
  // is recorded and the caller goes on.
  EXPECT_EQ(testing::run({MAKE_RELEASE.string(), program.string(), version, out.string()}), 0);
  EXPECT_EQ(read_bytes(out / "target"), "linux-x86_64\n");
  EXPECT_EQ(read_bytes(out / "version"), version + "\n");
  return {read_bytes(out / "nuvrek-launcher"), read_bytes(out / "nuvrek-launcher.minisig")};
}

// Signs bytes with the development key (or another) and the given trusted comment.
std::string sign(const fs::path& dir, const std::string& bytes, const testing::SignOptions& options,
                 const fs::path& key = testing::dev_secret_key()) {
  // Each call overwrites the same file, so only the returned signature is kept. The bytes signed
  // need not be those a test offers, which is how a mismatched signature is made.
  const fs::path file = dir / "to-sign";
  write_bytes(file, bytes);
  return testing::sign_file(file, key, options);
}

// The development feed offering the next probe as 0.2.0, made by make-release.
struct FeedWithRelease {
  // Runs after all members are initialised, so the release has been built and the feed exists by
  // the time it is offered.
  FeedWithRelease() { feed.offer("0.2.0", "linux-x86_64", release.program, release.signature); }
  // Declared before the release, whose initialiser already writes into this folder.
  testing::TempDir work;
  MadeRelease release = make_release(PROBE_NEXT, "0.2.0", work.path() / "release");
  dev::ReleaseFeed feed;
};

TEST(SelfUpdate, AGoodReleaseReplacesTheProgramAndRunsWithTheSameArguments) {
  Installed installed;
  const FeedWithRelease offered;
  const MadeRelease& release = offered.release;
  const dev::ReleaseFeed& feed = offered.feed;

  // The old probe returns 0 only when there is no release, so together with the log below this
  // shows that the new one ran and ended normally.
  EXPECT_EQ(installed.run(feed.feed_url()), 0);
  // The first and last lines differ only in the version, which shows that the arguments survived
  // the restart. "installed" is logged between them because the old program writes it before it
  // restarts.
  EXPECT_EQ(lines(installed.log),
            (std::vector<std::string>{
                "started 0.1.8 " + feed.feed_url() + " " + testing::dev_public_key().string() + " --extra arg two",
                "installed 0.2.0",
                "started 0.2.0 " + feed.feed_url() + " " + testing::dev_public_key().string() + " --extra arg two"}));
  EXPECT_EQ(read_bytes(installed.program), release.program);
  EXPECT_EQ(fs::status(installed.program).permissions() & fs::perms::all, fs::perms(0755));
  // The temporary file used for the replacement must be gone as well.
  EXPECT_EQ(listing(installed.bin), std::set<std::string>{"nuvrek-launcher"});
}

// Each row breaks one thing in an otherwise good offer, or gives the feed nothing to install. The
// prefix of the last log line tells at which stage the probe stopped: check, download or install.
TEST(SelfUpdate, RefusedReleasesLeaveTheProgramAndItsFolderAsTheyWere) {
  testing::TempDir work;
  const std::string next = read_bytes(PROBE_NEXT);
  // Makes sure that there is a whole 64-byte ELF header, and so that the write to byte 18 below
  // stays within the string.
  ASSERT_GT(next.size(), 64u);
  // The comment that fits an offer of 0.2.0 for this platform; rows that test something else sign
  // with it, so that they fail for their own reason.
  const testing::SignOptions good{false, "launcher linux-x86_64 0.2.0"};
  std::string other_arch = next;
  // The field is two bytes, little-endian; x86-64 is 0x3e there, and the upper byte is zero for
  // both. The changed bytes are signed afterwards, so the download passes and the install has to
  // notice the processor.
  other_arch[18] = 0xb7;  // e_machine: AArch64
  // A valid pair the probe doesn't know: its signature over the right bytes must still be refused.
  const auto [other_key, other_pub] = testing::new_key_pair(work.path(), "other");

  struct Case {
    const char* name;
    // The functions capture the locals above by reference, so they may only be called within this
    // test.
    std::function<void(dev::ReleaseFeed&)> serve;
    std::string logged;  // the probe's last line starts with this
    bool as_other_user = false;
  };
  const std::vector<Case> cases = {
      {"a signature of other bytes",
       [&](dev::ReleaseFeed& f) { f.offer("0.2.0", "linux-x86_64", next, sign(work.path(), "other bytes", good)); },
       "download failed: the release's signature does not verify"},
      {"a signature by another key",
       [&](dev::ReleaseFeed& f) { f.offer("0.2.0", "linux-x86_64", next, sign(work.path(), next, good, other_key)); },
       "download failed: the release's signature does not verify"},
      {"a legacy signature",
       [&](dev::ReleaseFeed& f) {
         // The first option asks for a legacy signature; bytes, key and comment are all as they
         // should be.
         f.offer("0.2.0", "linux-x86_64", next, sign(work.path(), next, {true, good.trusted_comment}));
       },
       "download failed: the release's signature can't be read: legacy signatures are not accepted"},
      {"an older signed release offered as a newer version",
       [&](dev::ReleaseFeed& f) {
         // The signature itself verifies. What gives the release away is its signed comment, which
         // names 0.1.9 while the feed claims 0.2.0.
         f.offer("0.2.0", "linux-x86_64", next, sign(work.path(), next, {false, "launcher linux-x86_64 0.1.9"}));
       },
       R"(download failed: the release is signed as "launcher linux-x86_64 0.1.9", not as "launcher linux-x86_64 0.2.0")"},
      {"a game manifest signed with the same key",
       [&](dev::ReleaseFeed& f) {
         // Key and signature are good here too, and only the comment shows that this was never a
         // launcher release. The expected text is a raw string, so the tab appears in the message
         // as a backslash and a t.
         const std::string manifest = R"({"version":"1.0","build":1,"files":[]})";
         f.offer("0.2.0", "linux-x86_64", manifest, sign(work.path(), manifest, {}));
       },
       R"(download failed: the release is signed as "timestamp:0\tfile:manifest", not as)"},
      {"a signed file that is not a program",
       [&](dev::ReleaseFeed& f) {
         // Signature and comment both fit, so the download succeeds and the refusal comes from the
         // install's look at the file header.
         f.offer("0.2.0", "linux-x86_64", "#!/bin/sh\necho hi\n", sign(work.path(), "#!/bin/sh\necho hi\n", good));
       },
       "install failed: the release is not a program (no ELF header)"},
      {"a signed program for another processor",
       [&](dev::ReleaseFeed& f) { f.offer("0.2.0", "linux-x86_64", other_arch, sign(work.path(), other_arch, good)); },
       "install failed: the release is not a Linux x86-64 program"},
      {"a folder this user may not write to",
       [&](dev::ReleaseFeed& f) { f.offer("0.2.0", "linux-x86_64", next, sign(work.path(), next, good)); },
       "install failed: the launcher can't replace itself: its folder ", true},
      {"a feed without a release (204)", [](dev::ReleaseFeed&) {}, "no release"},
      {"the same release with other build metadata",
       [&](dev::ReleaseFeed& f) {
         // Build metadata doesn't count in version order, so 0.1.8+1 is no newer than 0.1.8 and is
         // never downloaded.
         f.offer("0.1.8+1", "linux-x86_64", next, sign(work.path(), next, {false, "launcher linux-x86_64 0.1.8+1"}));
       },
       "no release"},
      {"a release for another platform only",
       [&](dev::ReleaseFeed& f) { f.offer("0.2.0", "windows-x86_64", next, sign(work.path(), next, good)); },
       "check failed: the release feed has no release for linux-x86_64"},
      {"the same version for another platform only",
       [&](dev::ReleaseFeed& f) {
         // Unlike the row above, this is no error: the version is compared first, and an equal one
         // ends the check before the platform matters.
         f.offer("0.1.8", "windows-x86_64", next, sign(work.path(), next, {false, "launcher windows-x86_64 0.1.8"}));
       },
       "no release"},
      {"a feed with junk", [](dev::ReleaseFeed& f) { f.answer_feed(200, "<html>maintenance</html>"); },
       "check failed: the release feed is not a release: "},
      {"a feed that fails", [](dev::ReleaseFeed& f) { f.answer_feed(503, "{}"); },
       "check failed: the release feed answered 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed installed;
    dev::ReleaseFeed feed;
    c.serve(feed);
    bool as_nobody = false;
    if (c.as_other_user) {
      // Mode 0555 doesn't hold root back, so under root the probe runs as NOBODY, who has no write
      // access to bin anyway. For any other user, taking the write bit away is enough.
      if (::geteuid() == 0) as_nobody = true;  // root writes anywhere: run as a user who may not
      else fs::permissions(installed.bin, fs::perms(0555));
    }
    // The exit code is left unchecked because it varies by row: 0 without a release, 4, 5 or 6 for
    // a failed check, download or install.
    installed.run(feed.feed_url(), as_nobody);
    // Gives the write bit back, without which the entries of the folder could not be deleted
    // afterwards.
    fs::permissions(installed.bin, fs::perms(0755));
    const auto logged = lines(installed.log);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(logged.empty());
    // Only the prefix is compared, as some messages go on with a path or a parser's text; the full
    // line is printed on failure.
    EXPECT_EQ(logged.back().substr(0, c.logged.size()), c.logged) << logged.back();
    EXPECT_EQ(read_bytes(installed.program), installed.old_bytes);
    EXPECT_EQ(listing(installed.bin), std::set<std::string>{"nuvrek-launcher"});
  }
}

// What a replacement killed midway leaves beside the program (its temporary "nuvrek-launcher.XXXXXX",
// a whole or partial new program of mode 0755) is removed when the next pass begins, whether or not
// the feed then offers anything; every other entry stays, and a link is never followed.
TEST(SelfUpdate, ANewPassRemovesTheTemporaryProgramsThatKilledUpdatesLeft) {
  Installed installed;
  const fs::path outside = installed.root.path() / "outside";
  write_bytes(outside, "not the launcher's");
  // Both have the form of a real temporary name: the program's name, a dot and six letters or
  // digits.
  const std::set<std::string> leftovers = {"nuvrek-launcher.Ab12Cd", "nuvrek-launcher.x9Y8z7"};
  for (const auto& name : leftovers) {
    // 4096 bytes stand for a program that was only partly written when the update died.
    write_bytes(installed.bin / name, installed.old_bytes.substr(0, 4096));
    fs::permissions(installed.bin / name, fs::perms(0755));
  }
  // Most names miss the pattern in one way: a further suffix, five or seven characters instead of
  // six, a hyphen, or another program's name. LiNk00 and FoLdEr do fit it, and are spared for
  // being a link and a folder.
  const std::set<std::string> kept = {
      "nuvrek-launcher.Ab12Cd.bak", "nuvrek-launcher.Ab12C", "nuvrek-launcher.Ab12Cde", "nuvrek-launcher.Ab-2Cd",
      "nuvrek-launcher.minisig",    "other-program.Ab12Cd",  "nuvrek-launcher.LiNk00",  "nuvrek-launcher.FoLdEr",
  };
  // Writes every name as a plain file first; the two special ones are then removed and made again
  // as a link and a folder.
  for (const auto& name : kept) write_bytes(installed.bin / name, "kept");
  fs::remove(installed.bin / "nuvrek-launcher.LiNk00");
  fs::create_symlink(outside, installed.bin / "nuvrek-launcher.LiNk00");
  fs::remove(installed.bin / "nuvrek-launcher.FoLdEr");
  fs::create_directory(installed.bin / "nuvrek-launcher.FoLdEr");

  dev::ReleaseFeed feed;  // no release (204)
  EXPECT_EQ(installed.run(feed.feed_url()), 0);
  EXPECT_EQ(lines(installed.log).back(), "no release");
  // Everything in kept plus the program itself, so the comparison fails both if a leftover stays
  // and if a wrong entry goes.
  std::set<std::string> expected = kept;
  expected.insert("nuvrek-launcher");
  EXPECT_EQ(listing(installed.bin), expected);
  // Had the link been followed, this file would have been the one to suffer.
  EXPECT_EQ(read_bytes(outside), "not the launcher's");
  EXPECT_EQ(read_bytes(installed.program), installed.old_bytes);
}

// kill -9 at random moments of the download, the replacement and the restart: the program file is
// always the old one or the new one, whole, and the next run leaves the program alone in its folder.
TEST(SelfUpdate, AKilledUpdateLeavesTheOldProgramOrTheNewOne) {
  const FeedWithRelease offered;
  const MadeRelease& release = offered.release;
  const dev::ReleaseFeed& feed = offered.feed;

  // How long a whole update takes here, to spread the kills over it.
  std::chrono::microseconds whole{};
  {
    Installed installed;
    const auto start = std::chrono::steady_clock::now();
    // Stops the test if a plain update fails, since the time measured would then say nothing about
    // where to place the kills.
    ASSERT_EQ(installed.run(feed.feed_url()), 0);
    whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  }
  std::mt19937 random(std::random_device{}());
  // Reaches a quarter past the measured time, so that some kills fall after the restart: a whole
  // update of 400000 us gives moments from 0 to 500000 us.
  std::uniform_int_distribution<long> moment(0, whole.count() * 5 / 4);
  constexpr int ROUNDS = 30;
  int old_seen = 0, new_seen = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    Installed installed;
    const pid_t pid = installed.start(feed.feed_url());
    // The probe may have ended by the time of the kill. Its pid can't have been reused, because it
    // isn't waited for until after the signal.
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Read only after the wait, when the killed process can no longer change the file.
    const std::string now = read_bytes(installed.program);
    // Whole contents are compared, so a truncated or mixed file matches neither side and ends the
    // test.
    ASSERT_TRUE(now == installed.old_bytes || now == release.program)
        << "round " << round << ": " << now.size() << " bytes";
    (now == release.program ? new_seen : old_seen)++;
    // The mode has to be right at the same moment as the content, or a kill in between would leave
    // a program that can't be started.
    EXPECT_TRUE(fs::status(installed.program).permissions() == fs::perms(0755));
    // The old program updates itself again; the new one makes no pass, and nothing is left
    // beside it once its rename has happened.
    if (now == installed.old_bytes) {
      // This second run clears away what the killed one left and completes the update, so the
      // listing below holds for both outcomes.
      EXPECT_EQ(installed.run(feed.feed_url()), 0) << "round " << round;
    }
    EXPECT_EQ(listing(installed.bin), std::set<std::string>{"nuvrek-launcher"}) << "round " << round;
  }
  // The split is printed and not asserted, as it depends on timing and on a seed that differs from
  // run to run.
  std::printf("killed %d updates over %lld us: %d left the old program, %d the new one\n", ROUNDS,
              static_cast<long long>(whole.count()), old_seen, new_seen);
}

// In-process: DownloadedUpdate keeps the download for one install only.
TEST(SelfUpdate, InstallTwiceAfterOneDownloadFindsNothingTheSecondTime) {
  Installed installed;
  const FeedWithRelease offered;
  const MadeRelease& release = offered.release;
  const dev::ReleaseFeed& feed = offered.feed;

  // Shared with the source, which gets its feed, key, platform and version from here.
  auto update = std::make_shared<SelfUpdate>();
  update->settings = UpdaterSettings{feed.feed_url(), base64_encode(read_bytes(testing::dev_public_key())),
                                     "linux-x86_64", *parse_semver("0.1.8")};
  // Set by hand, because own_program(), which the probe uses, would be asked by the test binary
  // here. For the same reason nothing in this test restarts: an exec would replace the test
  // process.
  update->program = installed.program;
  update->self_replace = make_platform().self_replace;
  AppReleaseSource source(update);
  auto found = source.check();
  ASSERT_TRUE(found.ok()) << found.error();
  // A check can succeed and still hold a null pointer for "no release", so this has to come before
  // the dereference.
  ASSERT_TRUE(found.value());
  // Only a reference; found owns the update and must stay alive as long as pending is used.
  PendingUpdate& pending = *found.value();
  EXPECT_EQ(pending.version(), "0.2.0");
  ASSERT_TRUE(pending.download().ok());
  EXPECT_TRUE(pending.install().ok());
  EXPECT_EQ(read_bytes(installed.program), release.program);
  // The first install used up the download, so this one has to fail and must not fetch the release
  // again, which the hit count of 1 confirms.
  auto again = pending.install();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "nothing downloaded");
  EXPECT_EQ(feed.hits("/launcher/releases/nuvrek-launcher"), 1);
}

}  // namespace
}  // namespace nuvrek
