// The page policy as the web runtime enforces it: a real WebKitWebView loads a probe page from an
// asset table through the app scheme and serve_app_request. With the policy, its module script
// runs (and loads a module of its own), while an inline script, a fetch and a script from another
// origin (a real HTTP peer on 127.0.0.1) are refused and never reach the peer. Without the header
// the same page does all three, so it is the policy that refuses them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit/webkit.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/assets.hpp"
#include "support/http_peer.hpp"

namespace nuvrek {
AssetTable csp_page_asset_table();
}

namespace {

struct Peer {
  std::atomic<int> requests{0};
  nuvrek::testing::HttpPeer http{[this](httplib::Server& server) {
    server.set_keep_alive_max_count(1);
    server.set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests; });
    server.Get("/data",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server.Get("/remote.js", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("window.__remoteRan = true;", "text/javascript");
    });
  }};
  const int port = http.port();
};

struct Scheme {
  nuvrek::AssetTable table = nuvrek::csp_page_asset_table();
  std::string policy = nuvrek::content_security_policy();
  bool send_policy = true;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const Scheme*>(data);
  auto reply = nuvrek::serve_app_request(scheme->table, scheme->policy, webkit_uri_scheme_request_get_path(request));
  if (reply.status != 200) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) {
    if (scheme->send_policy) soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

struct Run {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::string result;
  std::string error;
  ~Run() { g_main_loop_unref(loop); }
};

void on_probe(GObject* view, GAsyncResult* res, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
  if (error) {
    run->error = error->message;
    g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    run->result = text;
    g_free(text);
    g_object_unref(value);
  }
  g_main_loop_quit(run->loop);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(
      view,
      // The module may still be on its way when the load finishes on a busy machine: give it time.
      "for (let i = 0; i < 600 && !window.__probeDone; i++) await new Promise(r => setTimeout(r, 50));"
      "return window.__probeDone ? JSON.stringify(await window.__probeDone) : 'no module ran';",
      -1, nullptr, nullptr, nullptr, nullptr, on_probe, data);
}

// Loads the probe page and gives what it reports.
nlohmann::json probe(Scheme& scheme, int peer_port) {
  static bool initialised = [] {
    gtk_init();
    return true;
  }();
  (void)initialised;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, &scheme, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_child(GTK_WINDOW(window), view);
  gtk_window_present(GTK_WINDOW(window));

  Run run;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &run);
  // A safety net only: the probe answers as soon as the page has loaded.
  const guint guard = g_timeout_add_seconds(
      60,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      run.loop);
  const std::string uri = "app://localhost/index.html?peer=" + std::to_string(peer_port);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  g_main_loop_run(run.loop);
  g_source_remove(guard);

  gtk_window_destroy(GTK_WINDOW(window));
  g_object_unref(context);
  EXPECT_EQ(run.error, "");
  if (run.result.empty() || run.result[0] != '{') {
    ADD_FAILURE() << "probe: " << run.result;
    return nullptr;
  }
  return nlohmann::json::parse(run.result);
}

TEST(PagePolicyInWebView, RefusesInlineAndOtherOriginsAndRunsTheModule) {
  Peer peer;
  Scheme scheme;
  const auto got = probe(scheme, peer.port);
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got["module"], true);
  EXPECT_EQ(got["chunk"], 42);
  EXPECT_EQ(got["inline"], false);
  EXPECT_EQ(got["fetched"], "refused");
  EXPECT_EQ(got["remoteScript"], "refused");
  EXPECT_EQ(got["violations"], nlohmann::json::array({"connect-src", "script-src-elem"}));
  EXPECT_EQ(peer.requests.load(), 0) << "a refused request reached the other origin";
}

TEST(PagePolicyInWebView, WithoutThePolicyTheSameProbeGetsThrough) {
  Peer peer;
  Scheme scheme;
  scheme.send_policy = false;
  const auto got = probe(scheme, peer.port);
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got["module"], true);
  EXPECT_EQ(got["inline"], true);
  EXPECT_EQ(got["fetched"], "loaded");
  EXPECT_EQ(got["remoteScript"], "loaded");
  EXPECT_EQ(got["violations"], nlohmann::json::array());
  EXPECT_EQ(peer.requests.load(), 2);
}

}  // namespace
