// nuvrek_sample_game: a stand-in for the game, to try the launcher's local bridge with.
//
// Started by the launcher, it finds in its environment
//   NUVREK_LAUNCHER_IPC     the bridge's address, "http://127.0.0.1:{port}"
//   NUVREK_LAUNCHER_SECRET  this launch's bearer secret
//   NUVREK_LAUNCHER_GAME    its game id
//   {GAME}_SERVER_URL       the game server's address ({GAME}: the id in upper case)
// asks the bridge for the player's session, prints what it got and shows it in a small window
// with a button that asks the launcher to open a checkout. Closing the window ends the game.
// Without a display it prints the answers and ends.
//
// Tests run it without a window by naming a report file:
//   NUVREK_SAMPLE_GAME_REPORT     where to write the report (a JSON object, through a temporary
//                                 file and a rename, so that a reader never sees half of it)
//   NUVREK_SAMPLE_GAME_CALLS      what to ask the bridge, comma-separated: "session" and
//                                 "checkout:{product id}" (default "session"; empty: nothing)
//   NUVREK_SAMPLE_GAME_HOLD       a file to wait for before ending (written by the test)
//   NUVREK_SAMPLE_GAME_EXIT_CODE  the exit code (default 0)
// The report holds the process id and session id, the working folder, the arguments, the whole
// environment, the open descriptors (read from /proc/self/fd before anything else is opened)
// and each call's HTTP status and body.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;

std::string env_or(const char* name, std::string fallback = {}) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

struct Launch {
  std::string ipc, secret, game, server_url;
  bool started_by_launcher() const { return !ipc.empty() && !secret.empty(); }
};

Launch read_launch() {
  Launch l;
  l.ipc = env_or("NUVREK_LAUNCHER_IPC");
  l.secret = env_or("NUVREK_LAUNCHER_SECRET");
  l.game = env_or("NUVREK_LAUNCHER_GAME");
  l.server_url = env_or((upper(l.game.empty() ? "quenthara" : l.game) + "_SERVER_URL").c_str());
  return l;
}

// fd -> what it points at, without the descriptor used for reading the folder.
json open_descriptors() {
  json out = json::object();
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return out;
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == std::to_string(own)) continue;
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/self/fd/" + name, ec);
    out[name] = ec ? std::string("?") : target.string();
  }
  closedir(dir);
  return out;
}

struct Reply {
  int status = 0;  // 0: no answer
  std::string body;
  std::string error;  // why there was no answer
  json to_json() const { return {{"status", status}, {"body", body}, {"error", error}}; }
};

Reply call_bridge(const Launch& l, const std::string& what) {
  Reply r;
  httplib::Client client(l.ipc);
  client.set_connection_timeout(5);
  client.set_read_timeout(120);  // a checkout waits for the pay service and the window
  const httplib::Headers auth{{"Authorization", "Bearer " + l.secret}};
  if (what != "session" && what.rfind("checkout:", 0) != 0) {
    r.error = "unknown call " + what;
    return r;
  }
  const json body = {{"product_id", what.substr(what.find(':') + 1)}};
  httplib::Result res = what == "session" ? client.Get("/v1/session", auth)
                                          : client.Post("/v1/checkout", auth, body.dump(), "application/json");
  if (!res) {
    r.error = httplib::to_string(res.error());
    return r;
  }
  r.status = res->status;
  r.body = res->body;
  return r;
}

// What a player would read about one answer.
std::string describe(const std::string& what, const Reply& r) {
  if (r.status == 0) return what + ": the launcher did not answer (" + r.error + ")";
  const json body = json::parse(r.body, nullptr, false);
  if (what == "session" && r.status == 200 && body.is_object()) {
    const std::string token = body.value("id_token", "");
    return "Signed in as " + body.value("display_name", "") + " (" + body.value("subject", "") + "), ID token " +
           token.substr(0, 12) + "… (" + std::to_string(token.size()) + " characters)";
  }
  if (what != "session" && r.status == 202) return "Checkout opened in the launcher for " + what.substr(9);
  return what + ": HTTP " + std::to_string(r.status) + " " + r.body;
}

std::vector<std::string> split_calls(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool write_report(const std::string& path, const json& report) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << report.dump(2) << '\n';
    if (!f.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

int run_for_test(const Launch& l, json descriptors, const std::string& report_path) {
  json report;
  report["pid"] = static_cast<long>(getpid());
  report["sid"] = static_cast<long>(getsid(0));
  report["descriptors"] = std::move(descriptors);
  std::error_code ec;
  report["cwd"] = std::filesystem::current_path(ec).string();
  json env = json::object();
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    env[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
  }
  report["environment"] = std::move(env);
  json calls = json::array();
  for (const std::string& what : split_calls(env_or("NUVREK_SAMPLE_GAME_CALLS", "session"))) {
    const Reply r = call_bridge(l, what);
    std::cout << describe(what, r) << std::endl;
    json c = r.to_json();
    c["call"] = what;
    calls.push_back(std::move(c));
  }
  report["calls"] = std::move(calls);
  if (!write_report(report_path, report)) {
    std::cerr << "sample game: cannot write " << report_path << "\n";
    return 70;
  }
  const std::string hold = env_or("NUVREK_SAMPLE_GAME_HOLD");
  while (!hold.empty() && !std::filesystem::exists(hold)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return std::atoi(env_or("NUVREK_SAMPLE_GAME_EXIT_CODE", "0").c_str());
}

// ---- the window ----

// Runs fn on the GTK main loop (from the worker threads that make the bridge calls).
void on_ui(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

struct Window {
  Launch launch;
  GMainLoop* loop = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* session = nullptr;
  GtkWidget* product = nullptr;
  GtkWidget* checkout = nullptr;
};

void ask(Window* w, std::string what, GtkWidget* label) {
  gtk_label_set_text(GTK_LABEL(label), "Asking the launcher…");
  g_object_ref(label);
  std::thread([w, what = std::move(what), label] {
    const std::string text = describe(what, call_bridge(w->launch, what));
    std::cout << text << std::endl;
    on_ui([label, text] {
      gtk_label_set_text(GTK_LABEL(label), text.c_str());
      g_object_unref(label);
    });
  }).detach();
}

GtkWidget* line(GtkWidget* box, const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_append(GTK_BOX(box), label);
  return label;
}

int run_window(const Launch& l) {
  Window w;
  w.launch = l;
  w.loop = g_main_loop_new(nullptr, FALSE);
  w.window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(w.window), "Quenthara (sample game)");
  gtk_window_set_default_size(GTK_WINDOW(w.window), 560, 300);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_margin_top(box, 16);
  gtk_widget_set_margin_bottom(box, 16);
  gtk_widget_set_margin_start(box, 16);
  gtk_widget_set_margin_end(box, 16);
  gtk_window_set_child(GTK_WINDOW(w.window), box);

  line(box, "Launcher bridge: " + l.ipc + " · game: " + l.game);
  line(box, "Game server: " + l.server_url);
  w.session = line(box, "");
  GtkWidget* again = gtk_button_new_with_label("Ask for the session again");
  gtk_box_append(GTK_BOX(box), again);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  w.product = gtk_entry_new();
  gtk_editable_set_text(GTK_EDITABLE(w.product),
                        ((l.game.empty() ? std::string("quenthara") : l.game) + ".marks_500").c_str());
  gtk_widget_set_hexpand(w.product, TRUE);
  GtkWidget* buy = gtk_button_new_with_label("Buy in the launcher");
  gtk_box_append(GTK_BOX(row), w.product);
  gtk_box_append(GTK_BOX(row), buy);
  gtk_box_append(GTK_BOX(box), row);
  w.checkout = line(box, "");
  GtkWidget* quit = gtk_button_new_with_label("Quit game");
  gtk_box_append(GTK_BOX(box), quit);

  g_signal_connect_swapped(again, "clicked", G_CALLBACK(+[](Window* w) { ask(w, "session", w->session); }), &w);
  g_signal_connect_swapped(buy, "clicked", G_CALLBACK(+[](Window* w) {
                             const std::string product = gtk_editable_get_text(GTK_EDITABLE(w->product));
                             ask(w, "checkout:" + product, w->checkout);
                           }),
                           &w);
  g_signal_connect_swapped(quit, "clicked", G_CALLBACK(gtk_window_destroy), w.window);
  g_signal_connect_swapped(w.window, "destroy", G_CALLBACK(g_main_loop_quit), w.loop);

  if (l.started_by_launcher()) {
    ask(&w, "session", w.session);
  } else {
    gtk_label_set_text(GTK_LABEL(w.session), "Not started by the launcher: no bridge address or secret.");
    gtk_widget_set_sensitive(again, FALSE);
    gtk_widget_set_sensitive(buy, FALSE);
  }
  gtk_window_present(GTK_WINDOW(w.window));
  g_main_loop_run(w.loop);
  g_main_loop_unref(w.loop);
  return 0;
}

}  // namespace

int main() {
  // Before anything else opens a descriptor of its own.
  json descriptors = open_descriptors();
  const Launch launch = read_launch();

  const std::string report = env_or("NUVREK_SAMPLE_GAME_REPORT");
  if (!report.empty()) return run_for_test(launch, std::move(descriptors), report);

  if (gtk_init_check()) return run_window(launch);

  // No display: the terminal is all there is.
  if (!launch.started_by_launcher()) {
    std::cerr << "sample game: not started by the launcher (no NUVREK_LAUNCHER_IPC / NUVREK_LAUNCHER_SECRET)\n";
    return 1;
  }
  std::cout << describe("session", call_bridge(launch, "session")) << std::endl;
  return 0;
}
