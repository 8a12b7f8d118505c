#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/encoding.hpp"
#include "common/sha256.hpp"
#include "config/hosts.hpp"
#include "content_host.hpp"
#include "install/pipeline.hpp"
#include "install/state.hpp"
#include "support/child_process.hpp"
#include "support/ok.hpp"
#include "support/signing_tool.hpp"

namespace {

using namespace nuvrek;
using namespace nuvrek::testing;
using Kind = InstallError::Kind;
using std::chrono::milliseconds;

// Deterministic bytes, so a test can rebuild the expected content from length and seed instead of
// keeping it. The i >> 8 term shifts each block of 256 bytes by one; without it the data would
// repeat every 256 bytes. With it the content repeats only after 65,536 bytes, so longer data cut
// at that size yields chunks with equal ids. Seeds less than 256 apart give different data, as
// 7919 is odd.
std::string pattern(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed * 7919 + (i >> 8)) & 0xff);
  return out;
}

// Serialises a manifest in the object form that read_manifest accepts. An absent build is written
// as null, not left out; ordered_json keeps the keys in the order they are added here.
std::string manifest_text(const Manifest& m) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& f : m.files)
    files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}, {"chunks", f.chunks}});
  nlohmann::ordered_json j = {{"game", m.game}, {"version", m.version}, {"platform", m.platform}};
  j["build"] = m.build ? nlohmann::ordered_json(*m.build) : nlohmann::ordered_json(nullptr);
  j["files"] = files;
  return j.dump();
}

// The result of ::stat is not looked at, so the path must exist for the returned fields to mean
// anything. The word struct is needed because the function of the same name hides the type.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(host_root_);
    host_ = std::make_unique<dev::ContentHost>(host_root_);
    // The client's waits between attempts are recorded, not slept: the tests check the exact
    // delays and still finish at once.
    cdn_ = std::make_unique<CdnClient>(host_->base_url(), [this](milliseconds d) { sleeps_.push_back(d); });
    key_text_ = base64_encode(read_bytes(dev_public_key()));
  }

  // Stores a chunk on the host; its id.
  std::string chunk(const std::string& bytes) {
    const std::string id = sha256_hex(bytes);
    write_bytes(host_root_ / "games/chunks" / id, bytes);
    return id;
  }
  // A file entry whose chunks are on the host.
  FileEntry entry(std::string path, const std::string& bytes, std::size_t chunk_size = 1000) {
    FileEntry e{std::move(path), bytes.size(), sha256_hex(bytes), {}};
    for (std::size_t at = 0; at < bytes.size(); at += chunk_size)
      e.chunks.push_back(chunk(bytes.substr(at, chunk_size)));
    return e;
  }
  Manifest manifest(std::vector<FileEntry> files) {
    return Manifest{"quenthara", "1.0", std::string(hosts::BUILD_PLATFORM), 42, std::move(files)};
  }
  // Publishes a manifest text for `game` with a signature made by minisign.
  void publish(const std::string& game, const std::string& text, const fs::path& secret_key,
               const SignOptions& options = {}) {
    const fs::path path = host_root_ / manifest_path(game, "live", hosts::BUILD_PLATFORM);
    write_bytes(path, text);
    fs::path sig = path;
    sig += ".sig";
    write_bytes(sig, base64_encode(sign_file(path, secret_key, options)));
  }
  InstallStatus install(const Manifest& m) {
    progress_.clear();
    return install_files(*cdn_, m, folder_, [this](std::uint64_t d, std::uint64_t t) { progress_.emplace_back(d, t); });
  }
  // Installs while no file of the process may grow beyond `limit` bytes (EFBIG beyond).
  InstallStatus install_with_file_size_limit(const Manifest& m, rlim_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto st = install(m);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    return st;
  }
  int chunk_hits(const FileEntry& e) {
    int n = 0;
    for (const auto& id : e.chunks) n += host_->hits("games/chunks/" + id);
    return n;
  }

  // Declaration order matters here. The paths below are computed from tmp_, so it must come first,
  // and destruction runs in reverse: the client goes before the host, and the host before the
  // folder it serves from.
  TempDir tmp_;
  fs::path host_root_ = tmp_.path() / "host";
  fs::path folder_ = tmp_.path() / "games" / "Quenthara";
  fs::path state_ = folder_ / ".nuvrek-install.json";
  std::unique_ptr<dev::ContentHost> host_;
  std::unique_ptr<CdnClient> cdn_;
  std::string key_text_;
  // Filled by the client's waits and, in the manifest test, by the waits between verifications
  // too, so a comparison with it covers both kinds together.
  std::vector<milliseconds> sleeps_;
  // Pairs of bytes done and bytes in total, in the order reported.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
};

TEST(InstallErrorText, DisplayAndDebugForms) {
  struct Case {
    InstallError error;
    std::string display, debug;
  };
  const Case cases[] = {
      {InstallError::bad_signature(), "The download couldn't be verified. Try again later.", "BadSignature"},
      {InstallError::bad_manifest("unsafe path a/../b"), "The download couldn't be verified. Try again later.",
       "BadManifest(\"unsafe path a/../b\")"},
      {InstallError::corrupt("data/x.pak"), "Part of the download was damaged. Try again.", "Corrupt(\"data/x.pak\")"},
      {InstallError::network("http://h/a: 404 Not Found"),
       "Couldn't reach the download server. Check your connection and try again.",
       "Network(\"http://h/a: 404 Not Found\")"},
      {InstallError::from_io(std::error_code(ENOSPC, std::system_category())),
       "Couldn't write to the install folder: No space left on device (os error 28)",
       "Disk(\"No space left on device (os error 28)\")"},
      {InstallError::corrupt("a\"b\\c\nd\x01"), "Part of the download was damaged. Try again.",
       "Corrupt(\"a\\\"b\\\\c\\nd\\u{1}\")"},
      {InstallError::network("x\xc2\x85y\xc2\x9f\xc2\xa0\x7f\xc3\xa9"),
       "Couldn't reach the download server. Check your connection and try again.",
       "Network(\"x\\u{85}y\\u{9f}\xc2\xa0\\u{7f}\xc3\xa9\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.player_text(), c.display);
    EXPECT_EQ(c.error.log_text(), c.debug);
  }
}

TEST(ManifestReading, FollowsTheRecordRules) {
  const std::string sha = std::string(64, 'a');
  const std::string file = R"({"path":"a","size":1,"sha256":")" + sha + R"("})";
  struct Case {
    std::string body;
    bool ok;
    std::optional<std::uint64_t> build = std::nullopt;
  };
  const Case cases[] = {
      {R"({"game":"g","version":"1","platform":"p","build":7,"files":[]})", true, 7},
      {R"({"game":"g","version":"1","platform":"p","build":null,"files":[]})", true},
      {R"({"game":"g","version":"1","platform":"p","files":[]})", true},
      {R"( {"extra":{"x":[1]},"files":[)" + file + R"(],"platform":"p","version":"1","game":"g"} )", true},
      {R"(["g","1","p",18446744073709551615,[["a",1,")" + sha + R"("]]])", true, 18446744073709551615ull},
      {R"({"game":"g","version":"1","platform":"p","build":-1,"files":[]})", false},
      {R"({"game":"g","version":"1","platform":"p","build":3.0,"files":[]})", false},
      {R"({"game":"g","version":"1","platform":"p","build":1e3,"files":[]})", false},
      {R"({"game":"g","version":"1","platform":"p","build":18446744073709551616,"files":[]})", false},
      {R"({"game":"g","version":"1","platform":"p"})", false},
      {R"({"game":"g","game":"h","version":"1","platform":"p","files":[]})", false},
      {R"({"game":"g","version":"1","platform":"p","files":[]} x)", false},
      {R"(["g","1","p",null])", false},
      {R"(["g","1","p",null,[["a",1]]])", false},
      {R"({"game":"g","version":"1","platform":"p","files":[{"path":"a","size":1}]})", false},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.body);
    ASSERT_EQ(m.ok(), c.ok) << c.body;
    if (!m.ok()) {
      EXPECT_EQ(m.error().kind(), Kind::BadManifest);
      EXPECT_NE(m.error().detail().find(" at line "), std::string::npos) << m.error().detail();
      continue;
    }
    EXPECT_EQ(m->build, c.build) << c.body;
  }
  auto m = parse_manifest(R"({"game":"g","version":"1","platform":"p","files":[)" + file + "]}");
  ASSERT_OK(m);
  EXPECT_TRUE(m->files.at(0).chunks.empty());
  auto short_array = parse_manifest(R"(["g","1","p",null])");
  EXPECT_NE(short_array.error().detail().find("struct Manifest"), std::string::npos) << short_array.error().detail();
}

TEST_F(InstallTest, ContentHostAttemptsAndTheirTexts) {
  write_bytes(host_root_ / "games/a.bin", "body of a");
  struct Case {
    const char* name;
    int status, count;
    bool ok;
    int hits;
    std::vector<milliseconds> sleeps;
    std::string error;
  };
  const std::string url = cdn_->url("games/a.bin");
  const Case cases[] = {
      {"two 500s, then 200", 500, 2, true, 3, {milliseconds(500), milliseconds(1000)}, ""},
      {"404 ends at once", 404, 1, false, 1, {}, url + ": 404 Not Found"},
      {"503 on every attempt",
       503,
       4,
       false,
       4,
       {milliseconds(500), milliseconds(1000), milliseconds(1500)},
       url + ": 503 Service Unavailable"},
      {"an unknown status",
       599,
       4,
       false,
       4,
       {milliseconds(500), milliseconds(1000), milliseconds(1500)},
       url + ": 599 <unknown status code>"},
      {"a body that breaks off, then the whole", 0, 1, true, 2, {milliseconds(500)}, ""},
  };
  int before = 0;
  for (const auto& c : cases) {
    sleeps_.clear();
    host_->fail_next("games/a.bin", c.status, c.count);
    auto got = cdn_->get("games/a.bin");
    EXPECT_EQ(host_->hits("games/a.bin") - before, c.hits) << c.name;
    before = host_->hits("games/a.bin");
    EXPECT_EQ(sleeps_, c.sleeps) << c.name;
    ASSERT_EQ(got.ok(), c.ok) << c.name;
    if (got.ok()) {
      EXPECT_EQ(*got, "body of a") << c.name;
    } else {
      EXPECT_EQ(got.error(), InstallError::network(c.error)) << c.name;
    }
  }
  // A base with several trailing slashes gives one slash before the path.
  CdnClient slashes(host_->base_url() + "//", [](milliseconds) {});
  EXPECT_EQ(slashes.url("games/a.bin"), url);
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(host_->port()) + "/games/a.bin");
  EXPECT_EQ(slashes.get("games/a.bin").value(), "body of a");
}

TEST_F(InstallTest, ManifestVerificationWithRealSignatures) {
  auto other = new_key_pair(tmp_.path(), "other");
  const std::string good = manifest_text(manifest({}));
  const std::string without_files = R"({"game":"quenthara","version":"1.0","platform":"x"})";
  const std::string negative_build = R"({"game":"g","version":"1","platform":"p","build":-1,"files":[]})";
  const std::string key = key_text_;
  const std::string long_key = base64_encode(with_colon_comment(read_bytes(dev_public_key())));
  ASSERT_EQ(long_key.size(), 152u);
  struct Case {
    const char* game;
    std::string text;
    fs::path secret;
    SignOptions sign;
    std::string key;
    std::optional<Kind> error;
    int verifications;
  };
  const Case cases[] = {
      {"good", good, dev_secret_key(), {}, key, std::nullopt, 1},
      {"longkey", good, dev_secret_key(), {}, long_key, std::nullopt, 1},
      {"keyspaced", good, dev_secret_key(), {}, "\r\n " + long_key + "\n", std::nullopt, 1},
      {"keybroken",
       good,
       dev_secret_key(),
       {},
       long_key.substr(0, 70) + "\n" + long_key.substr(70),
       Kind::BadSignature,
       4},
      {"legacy", good, dev_secret_key(), {.legacy = true}, key, Kind::BadSignature, 4},
      {"otherkey", good, other.first, {}, key, Kind::BadSignature, 4},
      {"nofiles", without_files, dev_secret_key(), {}, key, Kind::BadManifest, 1},
      {"negbuild", negative_build, dev_secret_key(), {}, key, Kind::BadManifest, 1},
  };
  for (const auto& c : cases) {
    sleeps_.clear();
    publish(c.game, c.text, c.secret, c.sign);
    auto m = fetch_manifest(*cdn_, c.game, "live", hosts::BUILD_PLATFORM, c.key,
                            [this](milliseconds d) { sleeps_.push_back(d); });
    const std::string path = manifest_path(c.game, "live", hosts::BUILD_PLATFORM);
    EXPECT_EQ(host_->hits(path), c.verifications) << c.game;
    EXPECT_EQ(host_->hits(path + ".sig"), c.verifications) << c.game;
    EXPECT_EQ(sleeps_, std::vector<milliseconds>(c.verifications - 1, milliseconds(2000))) << c.game;
    if (!c.error) {
      ASSERT_OK(m) << c.game << ": " << m.error().log_text();
      EXPECT_EQ(m->game, "quenthara");
      EXPECT_EQ(m->build, 42u);
    } else {
      ASSERT_FALSE(m.ok()) << c.game;
      EXPECT_EQ(m.error().kind(), *c.error) << c.game;
    }
  }

  // The real tool's signature with its trusted comment changed afterwards.
  publish("comment", good, dev_secret_key());
  const fs::path sig_path = host_root_ / (manifest_path("comment", "live", hosts::BUILD_PLATFORM) + ".sig");
  std::string sig = *decode_base64_text(read_bytes(sig_path));
  const auto at = sig.find("\ntrusted comment: ") + 18;
  sig.replace(at, 1, sig[at] == 'x' ? "y" : "x");
  write_bytes(sig_path, base64_encode(sig));
  auto m = fetch_manifest(*cdn_, "comment", "live", hosts::BUILD_PLATFORM, key, [](milliseconds) {});
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), InstallError::bad_signature());
  EXPECT_EQ(host_->hits(manifest_path("comment", "live", hosts::BUILD_PLATFORM)), 4);

  // A missing signature is a network failure at once, never verified.
  write_bytes(host_root_ / manifest_path("nosig", "live", hosts::BUILD_PLATFORM), good);
  m = fetch_manifest(*cdn_, "nosig", "live", hosts::BUILD_PLATFORM, key, [](milliseconds) {});
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().kind(), Kind::Network);
  EXPECT_EQ(host_->hits(manifest_path("nosig", "live", hosts::BUILD_PLATFORM)), 1);
}

TEST_F(InstallTest, RefusesUnsafePathsBeforeChangingAnything) {
  const FileEntry ok = entry("ok.bin", "fine");
  struct Case {
    std::string path;
    bool accepted;
    std::string before = "", after = "";  // other files listed around it
  };
  const Case cases[] = {
      {"a/../b", false},
      {"/a", false},
      {"a//b", false},
      {"a/", false},
      {".", false},
      {"C:x", false},
      {"a\\b", false},
      {"", false},
      {"..", false},
      {"a/./b", false},
      {std::string("a\0b", 3), false},
      // Names the install gives files of its own: the ".partial" file of a listed file (listed
      // before or after it, or as a folder), the install-state file and its temporary files.
      {"x.partial", false, "", "x"},
      {"d/x.partial", false, "d/x"},
      {"x.partial/y", false, "x"},
      {"x.partial.partial", false, "x.partial"},
      {".nuvrek-install.json", false},
      {".nuvrek-install.json.abc123", false},
      {".nuvrek-install.json.Ab3dE9/y", false},
      {".nuvrek-install.json/y", false},
      {"a/b.c", true},
      {"a/.b", true},
      {"..a/b..", true},
      {"x.partial", true},
      {"x.partial", true, "y"},
      {"xpartial", true, "x"},
      {"d/.nuvrek-install.json", true},
      {".nuvrek-install.json.abc12", true},
      {".nuvrek-install.json.tmp", true},
      {".nuvrek-install.jsonabc123", true},
  };
  fs::create_directories(folder_);
  for (const auto& c : cases) {
    write_bytes(state_, "old state");
    std::vector<FileEntry> files = {ok};
    if (!c.before.empty()) files.push_back(entry(c.before, "other"));
    files.push_back(entry(c.path, "data"));
    if (!c.after.empty()) files.push_back(entry(c.after, "other"));
    auto st = install(manifest(files));
    if (c.accepted) {
      EXPECT_OK(st) << c.path << ": " << st.error().log_text();
      EXPECT_EQ(read_bytes(folder_ / c.path), "data");
      for (const auto& other : {c.before, c.after})
        if (!other.empty()) {
          EXPECT_EQ(read_bytes(folder_ / other), "other") << c.path;
        }
      continue;
    }
    ASSERT_FALSE(st.ok()) << c.path;
    EXPECT_EQ(st.error(), InstallError::bad_manifest("unsafe path " + c.path));
    EXPECT_TRUE(progress_.empty()) << c.path;
    EXPECT_EQ(read_bytes(state_), "old state") << c.path;
    EXPECT_FALSE(fs::exists(folder_ / "ok.bin")) << c.path;
    for (const auto& other : {c.before, c.after})
      if (!other.empty()) {
        EXPECT_FALSE(fs::exists(folder_ / other)) << c.path;
      }
  }
  // Nothing is created for a refused manifest, not even the install folder.
  fs::remove_all(folder_);
  EXPECT_FALSE(install(manifest({entry("a/../b", "x")})).ok());
  EXPECT_FALSE(fs::exists(folder_));
}

// Runs the same manifest three times: into an absent folder, over a complete install, and over one
// with two spoiled files.
TEST_F(InstallTest, InstallsVerifiesAndSkipsFilesInPlace) {
  const std::string big = pattern(5500, 1), small = pattern(999, 2), same_size = pattern(1200, 3);
  Manifest m = manifest({entry(std::string(hosts::QUENTHARA_EXE), big), entry("data/levels/one.pak", small),
                         entry("data/empty", ""), entry("data/same.bin", same_size)});
  ASSERT_OK(install(m));
  EXPECT_EQ(read_bytes(folder_ / hosts::QUENTHARA_EXE), big);
  EXPECT_EQ(read_bytes(folder_ / "data/levels/one.pak"), small);
  EXPECT_TRUE(fs::is_regular_file(folder_ / "data/empty"));
  EXPECT_EQ(fs::file_size(folder_ / "data/empty"), 0u);
  EXPECT_EQ(read_bytes(state_), std::string(R"({"build":42,"game":"quenthara","platform":")") +
                                    std::string(hosts::BUILD_PLATFORM) + R"(","version":"1.0"})");
  for (const auto& e : fs::recursive_directory_iterator(folder_))
    EXPECT_NE(e.path().extension(), ".partial") << e.path();
  const std::uint64_t total = 5500 + 999 + 0 + 1200;
  // One report before any work, one per chunk written, one per empty file skipped... in order.
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front(), std::make_pair(std::uint64_t(0), total));
  EXPECT_EQ(progress_.back(), std::make_pair(total, total));
  // The sizes 5500, 999 and 1200 make 6, 1 and 2 chunks of at most 1000 bytes; with the opening
  // report that is 10 entries.
  EXPECT_EQ(progress_.size(), 1u + 6 + 1 + 0 + 2);  // the empty file has no chunk and is not in place yet
  EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));

  // A second run downloads nothing and rewrites nothing, and accounts each file in one step.
  const auto exe_before = stat_of(folder_ / hosts::QUENTHARA_EXE);
  const int hits_before = host_->total_hits();
  // The install-state file is written again although no file changed; the check at the end of this
  // run relies on that.
  write_bytes(state_, "stale");
  ASSERT_OK(install(m));
  EXPECT_EQ(host_->total_hits(), hits_before);
  const auto exe_after = stat_of(folder_ / hosts::QUENTHARA_EXE);
  EXPECT_EQ(exe_after.st_ino, exe_before.st_ino);
  EXPECT_EQ(exe_after.st_mtim.tv_nsec, exe_before.st_mtim.tv_nsec);
  // A file already in place is counted whole: 0, then 5500, then 5500 + 999 = 6499, the same again
  // for the empty file, and 7699 at the end.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> skipped = {
      {0, total}, {5500, total}, {6499, total}, {6499, total}, {total, total}};
  EXPECT_EQ(progress_, skipped);
  EXPECT_EQ(read_bytes(state_).substr(0, 10), R"({"build":4)");

  // A file of the right size with other bytes, and one cut short, are downloaded again.
  std::string changed = same_size;
  // Size and name still match after this, so only the digest can tell that the file has changed.
  changed[600] ^= 1;
  write_bytes(folder_ / "data/same.bin", changed);
  write_bytes(folder_ / "data/levels/one.pak", small.substr(0, 10));
  const int exe_chunks = chunk_hits(m.files[0]), same_chunks = chunk_hits(m.files[3]);
  ASSERT_OK(install(m));
  EXPECT_EQ(read_bytes(folder_ / "data/same.bin"), same_size);
  EXPECT_EQ(read_bytes(folder_ / "data/levels/one.pak"), small);
  EXPECT_EQ(chunk_hits(m.files[0]), exe_chunks);
  // Just the first chunk's bytes differed, yet both chunks are requested: a file is replaced as a
  // whole, not patched.
  EXPECT_EQ(chunk_hits(m.files[3]), same_chunks + 2);
}

// Whether a file is in place is found ahead of the download, except for a file whose place an
// earlier file of the manifest takes: that one is looked at once the earlier one is there.
TEST_F(InstallTest, AFileListedAgainIsCheckedAfterTheEarlierOneIsInPlace) {
  const std::string first = pattern(3000, 60), second = pattern(3000, 61);
  std::vector<FileEntry> files;
  for (int i = 0; i < 40; ++i) files.push_back(entry("data/f" + std::to_string(i), pattern(500 + i, 62 + i)));
  files.push_back(entry("twice.bin", first));
  files.push_back(entry("twice.bin", second));
  // What is there matches the second entry, not the first.
  write_bytes(folder_ / "twice.bin", second);
  ASSERT_OK(install(manifest(files)));
  EXPECT_EQ(read_bytes(folder_ / "twice.bin"), second);
  ASSERT_OK(install(manifest(files)));
  EXPECT_EQ(read_bytes(folder_ / "twice.bin"), second);
}

TEST_F(InstallTest, DamagedAndOverrunningChunksAreCorrupt) {
  const FileEntry first = entry("first.bin", pattern(1500, 4));
  struct Case {
    const char* name;
    FileEntry file;
    std::function<void(const FileEntry&)> damage;
    int last_chunk_hits;  // requests for the file's last chunk
  };
  FileEntry damaged = entry("data/damaged.bin", pattern(2500, 5));
  FileEntry overrun = entry("data/overrun.bin", pattern(3000, 6));
  overrun.size = 1500;  // the second chunk crosses the size: the third is never asked for
  overrun.sha256 = sha256_hex(pattern(3000, 6).substr(0, 1500));
  FileEntry huge = entry("data/huge.bin", pattern(1 << 20, 7), 1 << 20);
  huge.size = 10;  // one chunk far beyond the file's size
  FileEntry short_file = entry("data/short.bin", pattern(2000, 8));
  short_file.size = 2500;
  FileEntry wrong_digest = entry("data/digest.bin", pattern(2000, 9));
  wrong_digest.sha256 = sha256_hex("something else");
  FileEntry upper = entry("data/upper.bin", pattern(500, 10));
  const std::string lower_id = upper.chunks[0];
  for (auto& ch : upper.chunks) std::transform(ch.begin(), ch.end(), ch.begin(), ::toupper);
  FileEntry one_byte{"data/one", 1, sha256_hex(""), {}};
  const Case cases[] = {
      {"damaged chunk", damaged,
       [this](const FileEntry& f) { write_bytes(host_root_ / "games/chunks" / f.chunks[1], "tampered"); }, 0},
      {"overrun", overrun, nullptr, 0},
      {"one huge chunk", huge, nullptr, 1},
      {"ends short", short_file, nullptr, 1},
      {"file digest differs", wrong_digest, nullptr, 1},
      {"upper-case chunk id", upper,
       [&](const FileEntry& f) {
         fs::copy_file(host_root_ / "games/chunks" / lower_id, host_root_ / "games/chunks" / f.chunks[0]);
       },
       1},
      {"size 1 without chunks", one_byte, nullptr, 0},
  };
  for (const auto& c : cases) {
    if (c.damage) c.damage(c.file);
    write_bytes(state_, "old");
    auto st = install(manifest({first, c.file}));
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error(), InstallError::corrupt(c.file.path)) << c.name;
    EXPECT_EQ(read_bytes(folder_ / "first.bin"), pattern(1500, 4)) << c.name;
    EXPECT_FALSE(fs::exists(folder_ / c.file.path)) << c.name;
    EXPECT_FALSE(fs::exists(folder_ / (c.file.path + ".partial"))) << c.name;
    EXPECT_FALSE(fs::exists(state_)) << c.name;
    if (!c.file.chunks.empty()) {
      EXPECT_EQ(host_->hits("games/chunks/" + c.file.chunks.back()), c.last_chunk_hits) << c.name;
    }
  }
}

// Nothing to download is still a complete install: the folder and the install-state file are made,
// and one report of 0 of 0 is given.
TEST_F(InstallTest, EmptyFilesAndEmptyManifests) {
  Manifest none = manifest({});
  none.build.reset();
  ASSERT_OK(install(none));
  EXPECT_TRUE(fs::is_directory(folder_));
  EXPECT_EQ(progress_, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
  EXPECT_EQ(read_bytes(state_), std::string(R"({"build":null,"game":"quenthara","platform":")") +
                                    std::string(hosts::BUILD_PLATFORM) + R"(","version":"1.0"})");
  EXPECT_EQ(host_->total_hits(), 0);

  Manifest escaped = manifest({FileEntry{"e", 0, sha256_hex(""), {}}});
  // Covers characters that JSON must escape (quote, newline, backslash) and one that it may keep
  // as UTF-8. The readers below must give back the original string.
  escaped.version = "1.0 \"beta\"\n\\é";
  ASSERT_OK(install(escaped));
  EXPECT_EQ(fs::file_size(folder_ / "e"), 0u);
  EXPECT_EQ(read_bytes(state_), std::string(R"({"build":42,"game":"quenthara","platform":")") +
                                    std::string(hosts::BUILD_PLATFORM) + R"(","version":"1.0 \"beta\"\n\\é"})");
  EXPECT_EQ(read_installed_version(folder_), escaped.version);
  EXPECT_EQ(read_installed_build(folder_), 42u);

  // The install-state file is written in place: no other file of the folder is touched.
  write_bytes(folder_ / ".nuvrek-install.json.tmp", "the player's own");
  ASSERT_OK(install(none));
  EXPECT_EQ(read_bytes(folder_ / ".nuvrek-install.json.tmp"), "the player's own");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The file "e" came from the previous manifest and is still there: installing a manifest that
  // does not list a file does not delete it. The names are sorted first because directory
  // iteration has no fixed order.
  EXPECT_EQ(names, (std::vector<std::string>{".nuvrek-install.json", ".nuvrek-install.json.tmp", "e"}));
}

// Three files in the three possible positions: finished before the failure, failing, and not
// reached yet.
TEST_F(InstallTest, AFailureMidwayKeepsEarlierFilesAndLeavesNoStateFile) {
  const FileEntry a = entry("a.bin", pattern(2000, 11));
  FileEntry b = entry("b.bin", pattern(2000, 12));
  FileEntry c = entry("c.bin", pattern(2000, 13));
  // The first chunk of b can still be fetched, so the failure comes with a partly written file on
  // disk that has to be cleared away.
  fs::remove(host_root_ / "games/chunks" / b.chunks[1]);
  write_bytes(folder_ / "a.bin", pattern(2000, 11));  // already in place
  write_bytes(folder_ / "c.bin", "previous build's c");
  write_bytes(state_, R"({"build":1,"game":"quenthara","platform":"p","version":"0.9"})");
  auto st = install(manifest({a, b, c}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), InstallError::network(cdn_->url("games/chunks/" + b.chunks[1]) + ": 404 Not Found"));
  EXPECT_EQ(read_bytes(folder_ / "a.bin"), pattern(2000, 11));
  EXPECT_FALSE(fs::exists(folder_ / "b.bin"));
  EXPECT_FALSE(fs::exists(folder_ / "b.bin.partial"));
  EXPECT_EQ(read_bytes(folder_ / "c.bin"), "previous build's c");
  // The old state named a complete build 1. With a failed update in the folder that is no longer
  // true, so the file must be gone and the version reader must find nothing.
  EXPECT_FALSE(fs::exists(state_));
  EXPECT_EQ(read_installed_version(folder_), std::nullopt);
  EXPECT_EQ(chunk_hits(c), 0);
}

TEST_F(InstallTest, FilesItCreatesAreNewAndNeverThroughALink) {
  // Whatever an earlier run (or anyone) left under a ".partial" name, the download goes into a new
  // file inside the install folder and nothing outside it is written or created.
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* name;
    std::function<void(const fs::path& partial)> leave;
  } cases[] = {
      {"link to a file outside", [&](const fs::path& p) { fs::create_symlink(outside / "kept.txt", p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(outside / "made.txt", p); }},
      {"link to a folder outside", [&](const fs::path& p) { fs::create_directory_symlink(outside, p); }},
      {"file of an interrupted run", [&](const fs::path& p) { write_bytes(p, "half a download"); }},
  };
  // A file of several chunks and a small one of one chunk (written on the closing thread).
  const FileEntry chunked = entry("data/level.pak", pattern(2500, 40)),
                  whole = entry("data/note.txt", pattern(700, 42));
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "data");
    for (const FileEntry& f : {chunked, whole}) {
      fs::remove(folder_ / chunked.path);
      fs::remove(folder_ / whole.path);
      write_bytes(outside / "kept.txt", "the player's");
      fs::remove(outside / "made.txt");
      c.leave(folder_ / (f.path + ".partial"));
      ASSERT_OK(install(manifest({chunked, whole}))) << c.name;
      EXPECT_EQ(read_bytes(folder_ / f.path), f.path == chunked.path ? pattern(2500, 40) : pattern(700, 42)) << c.name;
      EXPECT_FALSE(fs::is_symlink(folder_ / f.path)) << c.name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / (f.path + ".partial")))) << c.name;
      EXPECT_EQ(read_bytes(outside / "kept.txt"), "the player's") << c.name;
      EXPECT_FALSE(fs::exists(outside / "made.txt")) << c.name;
      EXPECT_FALSE(fs::exists(outside / fs::path(f.path).filename())) << c.name;
    }
  }

  // A folder link the player made inside the install folder is followed.
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  fs::create_directories(outside / "data");
  fs::create_directory_symlink(outside / "data", folder_ / "data");
  const FileEntry level = entry("data/level.pak", pattern(2500, 41));
  ASSERT_OK(install(manifest({level})));
  EXPECT_EQ(read_bytes(outside / "data/level.pak"), pattern(2500, 41));
  EXPECT_TRUE(fs::is_symlink(folder_ / "data"));
}

// A name counts as a leftover when exactly six ASCII letters or digits follow
// ".nuvrek-install.json." and it belongs to a regular file.
TEST_F(InstallTest, LeftoverStateTemporariesOfItsOwnNamingAreRemoved) {
  // A run that ended while writing the install-state file left its temporary file; the next run
  // removes such files before it writes the state file, and nothing else.
  fs::create_directories(folder_ / ".nuvrek-install.json.Folder");
  const std::vector<std::string> leftovers = {".nuvrek-install.json.Ab3dE9", ".nuvrek-install.json.zzzzzz",
                                              ".nuvrek-install.json.000000"};
  // Each name misses the pattern in one way: too short, too long, a character that is neither
  // letter nor digit, a different start, or no dot before the ending.
  const std::vector<std::string> others = {".nuvrek-install.json.abc",     ".nuvrek-install.json.ABCDEFG",
                                           ".nuvrek-install.json.Ab-dE9",  ".nuvrek-install.json.tmp",
                                           "x.nuvrek-install.json.Ab3dE9", ".nuvrek-install.jsonAb3dE9x",
                                           "launcher.json.Ab3dE9"};
  for (const auto& name : leftovers) write_bytes(folder_ / name, R"({"build":1)");
  for (const auto& name : others) write_bytes(folder_ / name, "someone's");
  write_bytes(tmp_.path() / "target", "the player's");
  // "Linked", like "Folder" above, has six letters and fits the name pattern; only the kind of
  // entry saves it from removal.
  fs::create_symlink(tmp_.path() / "target", folder_ / ".nuvrek-install.json.Linked");
  ASSERT_OK(install(manifest({entry("a", "xyz")})));
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(folder_ / name)) << name;
  for (const auto& name : others) EXPECT_EQ(read_bytes(folder_ / name), "someone's") << name;
  EXPECT_TRUE(fs::is_directory(folder_ / ".nuvrek-install.json.Folder"));
  EXPECT_TRUE(fs::is_symlink(folder_ / ".nuvrek-install.json.Linked"));
  EXPECT_EQ(read_bytes(tmp_.path() / "target"), "the player's");
  EXPECT_EQ(read_installed_version(folder_), "1.0");
  // Nothing of the write itself is left either.
  std::size_t temporaries = 0;
  for (const auto& e : fs::directory_iterator(folder_))
    temporaries += e.path().filename().native().starts_with(".nuvrek-install.json.") ? 1 : 0;
  // The install-state file itself is not among them, since the prefix searched for ends in a dot
  // that its name lacks.
  EXPECT_EQ(temporaries, 6u);  // the four other names that begin so, the folder and the link
}

TEST_F(InstallTest, DiskFailuresCarryTheSystemText) {
  // The install folder is a file.
  write_bytes(folder_, "not a folder");
  auto st = install(manifest({entry("a", "x")}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), Kind::Disk);
  EXPECT_NE(st.error().detail().find("(os error "), std::string::npos) << st.error().detail();
  fs::remove(folder_);

  // A write that fails midway (the process may not grow a file beyond 2,500 bytes): the
  // chunks before it are counted, the ".partial" file is deleted.
  {
    const Manifest big = manifest({entry("big.bin", pattern(6000, 30))});
    st = install_with_file_size_limit(big, 2500);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), InstallError::from_io(std::error_code(EFBIG, std::system_category())));
    EXPECT_EQ(progress_.back(), std::make_pair(std::uint64_t(2000), std::uint64_t(6000)));
    EXPECT_FALSE(fs::exists(folder_ / "big.bin.partial"));
    EXPECT_FALSE(fs::exists(state_));
  }

  // A small file that does not fit (its bytes are written on the closing thread): the files
  // before it are in place, it and the files after it are not.
  {
    const Manifest three =
        manifest({entry("first", pattern(2000, 31)), entry("wide", pattern(3000, 32), 3000), entry("after", "x")});
    st = install_with_file_size_limit(three, 2500);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), InstallError::from_io(std::error_code(EFBIG, std::system_category())));
    EXPECT_EQ(read_bytes(folder_ / "first"), pattern(2000, 31));
    for (const char* name : {"wide", "wide.partial", "after", "after.partial"})
      EXPECT_FALSE(fs::exists(folder_ / name)) << name;
    EXPECT_FALSE(fs::exists(state_));
    fs::remove_all(folder_);
  }

  // The destination is a folder: the rename fails and the complete ".partial" file stays; no
  // later file is moved into place.
  fs::create_directories(folder_ / "a" / "inside");
  st = install(manifest({entry("a", "xyz"), entry("b", "later")}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), Kind::Disk);
  EXPECT_EQ(read_bytes(folder_ / "a.partial"), "xyz");
  EXPECT_FALSE(fs::exists(folder_ / "b"));
  EXPECT_FALSE(fs::exists(folder_ / "b.partial"));
  EXPECT_FALSE(fs::exists(state_));
  fs::remove_all(folder_);

  // The install-state file cannot be written (its name is taken by a folder): the files are
  // in place and no install-state file is left.
  fs::create_directories(state_ / "inside");
  st = install(manifest({entry("a", "xyz")}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), InstallError::from_io(std::error_code(EISDIR, std::system_category())));
  EXPECT_EQ(read_bytes(folder_ / "a"), "xyz");
  EXPECT_FALSE(fs::is_regular_file(state_));
}

// The readers give a value or nothing and report no error. Each value is judged by its own type,
// so a version can be returned without a build, but text that is not one whole JSON object yields
// neither. An empty version string is a value, not an absence.
TEST(InstallState, ReadersTakeOnlyWellFormedValues) {
  TempDir dir;
  struct Case {
    std::string text;
    std::optional<std::string> version;
    std::optional<std::uint64_t> build;
  };
  const Case cases[] = {
      {R"({"build":7,"version":"1.2"})", "1.2", 7},
      {R"({"build":18446744073709551615,"version":""})", "", 18446744073709551615ull},
      {R"({"build":null,"version":"1"})", "1", std::nullopt},
      {R"({"build":-1,"version":5})", std::nullopt, std::nullopt},
      {R"({"build":3.0})", std::nullopt, std::nullopt},
      {R"({"build":"7"})", std::nullopt, std::nullopt},
      {R"(["1.2",7])", std::nullopt, std::nullopt},
      {R"({"build":7,"version":"1"} trailing)", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    write_bytes(dir.path() / ".nuvrek-install.json", c.text);
    EXPECT_EQ(read_installed_version(dir.path()), c.version) << c.text;
    EXPECT_EQ(read_installed_build(dir.path()), c.build) << c.text;
  }
  fs::remove(dir.path() / ".nuvrek-install.json");
  EXPECT_EQ(read_installed_version(dir.path()), std::nullopt);
  EXPECT_EQ(read_installed_build(dir.path()), std::nullopt);
}

TEST_F(InstallTest, BuildsMadeByTheToolInstallThroughTheHost) {
  const fs::path source = tmp_.path() / "source";
  write_bytes(source / hosts::QUENTHARA_EXE, pattern(70'000, 20));
  write_bytes(source / "data/level1.pak", pattern(300'000, 21));
  write_bytes(source / "data/notes.txt", "small");
  write_bytes(source / "empty", "");
  const fs::path tool = fs::path(NUVREK_BINARY_DIR) / "dev/make_build/make_build";
  ASSERT_EQ(run({tool.string(), "--source", source.string(), "--out", host_root_.string(), "--key",
                 dev_secret_key().string(), "--platform", std::string(hosts::BUILD_PLATFORM), "--version", "2.1",
                 "--build", "7", "--chunk-size", "65536", "--small-chunks", "100000:16384"}),
            0);
  auto m = fetch_manifest(*cdn_, "quenthara", "live", hosts::BUILD_PLATFORM, key_text_);
  ASSERT_OK(m) << m.error().log_text();
  ASSERT_EQ(m->files.size(), 4u);
  EXPECT_EQ(m->files[0].path, hosts::QUENTHARA_EXE);
  EXPECT_EQ(m->files[0].chunks.size(), 5u);  // 70,000 bytes in 16 KiB chunks
  EXPECT_EQ(m->files[1].chunks.size(), 5u);  // 300,000 bytes in 64 KiB chunks
  ASSERT_OK(install(*m));
  for (const auto& f : m->files) EXPECT_EQ(read_bytes(folder_ / f.path), read_bytes(source / f.path)) << f.path;
  // The manifest, its signature and every chunk came over one connection, one after another.
  EXPECT_EQ(host_->total_hits(), 2 + 5 + 5 + 1);
  EXPECT_EQ(host_->connections(), 1);
  EXPECT_EQ(read_installed_version(folder_), "2.1");
  EXPECT_EQ(read_installed_build(folder_), 7u);
}

// An install killed at any moment (SIGKILL: nothing of the process runs after it) leaves only
// whole files under their own names and no install-state file; the next run completes it.
TEST_F(InstallTest, AnInstallKilledMidwayLeavesOnlyWholeFiles) {
  const fs::path source = tmp_.path() / "source";
  for (int i = 0; i < 4; ++i) write_bytes(source / ("data/big" + std::to_string(i) + ".pak"), pattern(400'000, 40 + i));
  for (int i = 0; i < 60; ++i) write_bytes(source / ("small/s" + std::to_string(i)), pattern(3'000 + i, 50 + i));
  const fs::path tool = fs::path(NUVREK_BINARY_DIR) / "dev/make_build/make_build";
  ASSERT_EQ(run({tool.string(), "--source", source.string(), "--out", host_root_.string(), "--key",
                 dev_secret_key().string(), "--platform", std::string(hosts::BUILD_PLATFORM), "--version", "3.0",
                 "--build", "9", "--chunk-size", "16384"}),
            0);
  auto m = fetch_manifest(*cdn_, "quenthara", "live", hosts::BUILD_PLATFORM, key_text_);
  ASSERT_OK(m) << m.error().log_text();
  const fs::path installer = fs::path(NUVREK_BINARY_DIR) / "bench/install/bench_install";
  auto start = [&] {
    return std::make_unique<Child>(std::vector<std::string>{installer.string(), "--cdn", host_->base_url(), "--key",
                                                            dev_public_key().string(), "--folder", folder_.string()},
                                   ChildEnv{}, tmp_.path() / "installer.err");
  };
  // Killed while it waits to ask again for a chunk that the host refused once (the chunk of
  // the first file, one amid a big file, one of a small file, the last one), at once or a moment
  // later: every file under its own name is whole, and there is no install-state file.
  struct Moment {
    std::size_t file, chunk;
    int later_ms;
  };
  for (const Moment at : {Moment{0, 0, 0}, Moment{2, 12, 200}, Moment{20, 0, 0}, Moment{m->files.size() - 1, 0, 200}}) {
    const std::string path = "games/chunks/" + m->files[at.file].chunks[at.chunk];
    const int hits_before = host_->hits(path);
    host_->fail_next(path, 503);
    auto child = start();
    ASSERT_TRUE(child->started());
    while (host_->hits(path) == hits_before && child->running()) std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(milliseconds(at.later_ms));
    ASSERT_TRUE(child->running()) << child->errors();  // waiting to ask again
    ::kill(child->pid(), SIGKILL);
    ASSERT_EQ(child->wait(), 128 + SIGKILL);
    EXPECT_FALSE(fs::exists(state_)) << "killed at " << m->files[at.file].path;
    for (const auto& f : m->files) {
      if (fs::exists(folder_ / f.path)) {
        EXPECT_EQ(read_bytes(folder_ / f.path), read_bytes(source / f.path)) << f.path;
      }
    }
  }
  auto child = start();
  ASSERT_EQ(child->wait(), 0) << child->errors();
  for (const auto& f : m->files) EXPECT_EQ(read_bytes(folder_ / f.path), read_bytes(source / f.path)) << f.path;
  EXPECT_EQ(read_installed_version(folder_), "3.0");
}

}  // namespace
