// A checkout window never saves anything to the player's disk: its page (on a local server) tries
// every way to start a download — frames and the main frame answered as attachments named like
// the player's own files, a type the view cannot show, a link with `download`, a blob — with the
// download folder from the XDG user folders and, without them, the home folder as WebKit's
// destination. Afterwards every file there is as it was and nothing new exists.
//
// The program runs with a home folder of its own, set before GLib reads it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/linux/shell_gtk.hpp"
#include "support/ok.hpp"
#include "support/temp_dir.hpp"
#include "support/webview.hpp"

namespace nuvrek {
namespace {

namespace fs = std::filesystem;
using testing::run_until;

fs::path& home() {
  static fs::path folder;
  return folder;
}

const char* const PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>Pay</title></head>
<body><p>pay here</p>
<iframe src="/file/quay-ledger.txt"></iframe>
<iframe src="/file/notes.txt"></iframe>
<iframe src="/raw/unshown.bin"></iframe>
<a id="link" href="/file/new-ledger.txt" download="saved.txt">save</a>
<script>
document.getElementById('link').click();
const blob = document.createElement('a');
blob.href = URL.createObjectURL(new Blob(['bytes of the page'], {type: 'text/plain'}));
blob.download = 'notes.txt';
document.body.append(blob);
blob.click();
setTimeout(() => { location.href = '/file/quay-ledger.txt'; }, 300);
</script></body></html>)";

// Every regular file below the home folder with its bytes (the user folders' own list aside).
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    found[fs::relative(entry.path(), root).string()] = bytes.str();
  }
  return found;
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class OutsideDownloads : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    server_.Get("/checkout/pay",
                [](const httplib::Request&, httplib::Response& res) { res.set_content(PAGE, "text/html"); });
    server_.Get(R"(/file/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      note(req.path);
      res.set_header("Content-Disposition", "attachment; filename=\"" + req.matches[1].str() + "\"");
      res.set_content("bytes of the page", "text/plain");
    });
    server_.Get("/raw/unshown.bin", [this](const httplib::Request& req, httplib::Response& res) {
      note(req.path);
      res.set_content("bytes of the page", "application/x-nuvrek-unshown");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    shell_.reset();
    server_.stop();
    if (serving_.joinable()) serving_.join();
  }

  void note(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++asked_[path];
  }
  // The frames' addresses and the main frame's were asked for (the link's need not be: its
  // download may end before its request is made).
  bool all_asked() {
    std::lock_guard lock(mutex_);
    return asked_["/file/quay-ledger.txt"] == 2 && asked_["/file/notes.txt"] == 1 && asked_["/raw/unshown.bin"] == 1;
  }

  httplib::Server server_;
  std::thread serving_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, int> asked_;
  std::shared_ptr<GtkShell> shell_;
};

TEST_P(OutsideDownloads, LeaveTheDownloadAndHomeFoldersAsTheyWere) {
  const bool user_dirs = GetParam();
  const fs::path user_dirs_file = home() / ".config" / "user-dirs.dirs";
  if (user_dirs) write(user_dirs_file, "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  else fs::remove(user_dirs_file);
  g_reload_user_special_dirs_cache();
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (user_dirs) ASSERT_STREQ(downloads, (home() / "Downloads").c_str());
  else ASSERT_EQ(downloads, nullptr) << "WebKit's destination would not be the home folder";

  // The player's own files, named as the page's attachments are.
  for (const fs::path& folder : {home(), home() / "Downloads"}) {
    write(folder / "quay-ledger.txt", "the player's ledger");
    write(folder / "notes.txt", "the player's notes");
  }
  const auto before = files_below(home());

  ShellConfig config;
  config.info = {"NUVREK Games", NUVREK_TEST_VERSION, "com.nuvrek.launcher"};
  shell_ = GtkShell::create(std::move(config));
  ExternalWindowOptions options;
  options.label = "checkout-cs_1";
  options.url = "http://127.0.0.1:" + std::to_string(port_) + "/checkout/pay";
  options.title = "Checkout";
  ASSERT_OK(shell_->create_external_window(std::move(options)));

  // Every address was asked for; a download, had one started, has had time to finish.
  ASSERT_TRUE(run_until([&] { return all_asked(); }, 30));
  run_until([] { return false; }, 3);
  EXPECT_EQ(files_below(home()), before);
}

INSTANTIATE_TEST_SUITE_P(UserFolders, OutsideDownloads, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "DownloadFolder" : "HomeFolder"; });

}  // namespace
}  // namespace nuvrek

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // A home of the test's own before GLib or GTK reads one; WebKit's caches and data beside it.
  const nuvrek::testing::TempDir root;
  nuvrek::home() = root.path() / "home";
  std::filesystem::create_directories(nuvrek::home() / ".config");
  setenv("HOME", nuvrek::home().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (nuvrek::home() / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root.path() / "cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
  if (!gtk_init_check()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
