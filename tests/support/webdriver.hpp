#pragma once
// The real launcher driven through WebKitWebDriver (Debian's webkit2gtk-driver): a driver on a
// port it picked itself, and sessions on the launcher's main webview.
//
//   WebDriver driver(env, dir / "driver.txt");   // the driver's and the launcher's output
//   ASSERT_TRUE(driver.ready()) << driver.errors();
//   LauncherSession launcher(driver);
//   ASSERT_TRUE(launcher.ok());
//   ASSERT_TRUE(eventually([&] { return launcher.script("return document.title") == "NUVREK Games"; }));
//   launcher.click_button("Sign in with NUVREK");   // element clicks are not supported here
//   launcher.screenshot(NUVREK_BINARY_DIR "/tests/signed_in.png");
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/encoding.hpp"
#include "support/child_process.hpp"

namespace nuvrek::testing {

inline const std::string LAUNCHER_PROGRAM = NUVREK_BINARY_DIR "/launcher/nuvrek-launcher";

// WebKitWebDriver with the given variables added to the test's environment; stopped at the end.
class WebDriver {
 public:
  WebDriver(const ChildEnv& env, const std::filesystem::path& log)
      : child_({"/usr/bin/WebKitWebDriver", "--host=127.0.0.1", "--port=0"}, env, log, /*stdout_too=*/true) {
    if (auto port = child_.listening_port()) {
      client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
      client_->set_read_timeout(120);
      ready_ = eventually([&] {
        auto status = client_->Get("/status");
        return status && status->status == 200;
      });
    }
  }

  // False when the driver did not start or does not answer; errors() says why.
  bool ready() const { return ready_; }
  std::string errors() const { return child_.errors(); }
  httplib::Client& client() { return *client_; }

 private:
  Child child_;
  std::unique_ptr<httplib::Client> client_;
  bool ready_ = false;
};

// One WebDriver session on the launcher (started by the driver with --automation): its page,
// scripts, clicks by button text, a screenshot. The session ends with this object, and with it
// the launcher.
class LauncherSession {
 public:
  explicit LauncherSession(WebDriver& driver, const std::string& program = LAUNCHER_PROGRAM)
      : client_(driver.client()) {
    nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program}, {"args", {"--automation"}}}}}}}}};
    // WebKitWebDriver gives up on a browser that is slow to start (a sanitizer build on a busy
    // machine can be), so a session is asked for a few times.
    for (int attempt = 0; attempt < 3 && session_.empty(); ++attempt) {
      auto created = client_.Post("/session", capabilities.dump(), "application/json");
      if (created && created->status == 200) session_ = nlohmann::json::parse(created->body)["value"]["sessionId"];
      else if (created) failure_ = created->body;
    }
  }
  ~LauncherSession() {
    if (!session_.empty()) client_.Delete("/session/" + session_);
  }
  LauncherSession(const LauncherSession&) = delete;
  LauncherSession& operator=(const LauncherSession&) = delete;

  bool ok() const { return !session_.empty(); }
  // The driver's last refusal, when no session could be made.
  const std::string& failure() const { return failure_; }

  // Runs a script body in the page and gives its return value.
  nlohmann::json script(const std::string& body) {
    nlohmann::json request = {{"script", body}, {"args", nlohmann::json::array()}};
    auto reply = client_.Post("/session/" + session_ + "/execute/sync", request.dump(), "application/json");
    return reply ? nlohmann::json::parse(reply->body, nullptr, false)["value"] : nlohmann::json("no reply");
  }
  // Runs a script body that ends by calling its last argument with the result (execute/async).
  nlohmann::json async_script(const std::string& body) {
    nlohmann::json request = {{"script", body}, {"args", nlohmann::json::array()}};
    auto reply = client_.Post("/session/" + session_ + "/execute/async", request.dump(), "application/json");
    return reply ? nlohmann::json::parse(reply->body, nullptr, false)["value"] : nlohmann::json("no reply");
  }
  // Calls a launcher command over the page's channel and gives the wire reply
  // ({"ok": value} or {"error": text}).
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    return async_script(
        "const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.ipc.postMessage({cmd: " +
        nlohmann::json(command).dump() + ", args: " + args.dump() + "}).then(done, e => done(String(e)));");
  }
  // Clicks (from a script) the first enabled button whose text contains `text`; false when none.
  bool click_button(const std::string& text) {
    return script("const t = " + nlohmann::json(text).dump() +
                  ";const b = [...document.querySelectorAll('button')]"
                  ".find(b => b.textContent.includes(t) && !b.disabled);"
                  "if (!b) return false; b.click(); return true;") == true;
  }
  // The page's visible text, for failure messages.
  std::string page_text() {
    auto text = script("return document.body ? document.body.innerText : ''");
    return text.is_string() ? text.get<std::string>() : text.dump();
  }
  // Saves a PNG of the window's page.
  bool screenshot(const std::filesystem::path& file) {
    // The driver takes the picture at the webview's next update, and a page that draws on the CPU
    // updates only when something in it changes: a pixel in a corner changes, almost invisibly,
    // for the next few seconds, so that the update comes at once instead of at the driver's
    // time-out.
    script(
        "const d = document.createElement('div');"
        "d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';"
        "document.documentElement.appendChild(d);"
        "let n = 0;"
        "const t = setInterval(() => {"
        "  d.style.background = n++ % 2 ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)';"
        "  if (n > 150) { clearInterval(t); d.remove(); }"
        "}, 20);");
    auto reply = client_.Get("/session/" + session_ + "/screenshot");
    if (!reply || reply->status != 200) return false;
    const auto png = nuvrek::base64_decode(nlohmann::json::parse(reply->body)["value"].get<std::string>());
    if (!png) return false;
    std::ofstream(file, std::ios::binary) << *png;
    return true;
  }

 private:
  httplib::Client& client_;
  std::string session_;
  std::string failure_;
};

}  // namespace nuvrek::testing
