#pragma once
// Driving real WebKit webviews from a test: spinning the main loop until something holds, and
// running script in a view's page.
#include <webkit/webkit.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nuvrek::testing {

// Spins the main loop until done() holds (a stuck page fails the test instead of hanging it).
template <typename Pred>
bool run_until(Pred done, int seconds = 60) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs an async function body in a view's page and gives its result as JSON, or
// {"exception": text} when it throws.
inline nlohmann::json run_js(WebKitWebView* view, const std::string& body) {
  struct State {
    bool done = false;
    nlohmann::json result;
  } state;
  std::string wrapped = "try { return JSON.stringify({value: await (async () => {" + body +
                        "})()}); } catch (e) { return JSON.stringify({exception: String(e)}); }";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* st = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value && jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          nlohmann::json parsed = nlohmann::json::parse(text);
          st->result = parsed.contains("value") ? parsed["value"] : parsed;
          g_free(text);
        } else {
          st->result = {{"exception", error ? error->message : "no result"}};
        }
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        st->done = true;
      },
      &state);
  EXPECT_TRUE(run_until([&] { return state.done; }));
  return state.result;
}

}  // namespace nuvrek::testing
