#pragma once
// An application handle for tests: runs UI work at once, has no windows and refuses the rest.
// Tests override what they watch.
#include <cstdlib>
#include <string>

#include "platform/shell.hpp"

namespace nuvrek::testing {

class FakeApp : public AppHandle {
 public:
  void emit(std::string_view, nlohmann::ordered_json) override {}
  Status<> open_url(const std::string&) override { return fail("unused"); }
  void run_on_ui(std::function<void()> fn) override { fn(); }
  Status<> run_on_ui_and_wait(std::function<void()> fn) override {
    fn();
    return Ok{};
  }
  const AppContext& context() const override { std::abort(); }
  void show_main_window() override {}
  bool has_window(std::string_view) const override { return false; }
  std::vector<std::string> window_labels() const override { return {}; }
  bool unminimize_window(std::string_view) override { return false; }
  bool show_window(std::string_view) override { return false; }
  bool focus_window(std::string_view) override { return false; }
  bool destroy_window(std::string_view) override { return false; }
  Status<> create_external_window(ExternalWindowOptions) override { return fail("no windows here"); }
};

}  // namespace nuvrek::testing
