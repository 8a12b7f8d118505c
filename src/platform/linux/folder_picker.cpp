/*
 * Shows the native file or folder chooser for a page's options and reports the outcome through a
 * callback. Opening returns as soon as the dialog is shown; the response handler later turns the
 * selection into JSON, calls the callback and releases the dialog. The starting folder is first
 * reduced to one that exists.
 */
#include "platform/linux/folder_picker.hpp"

#include <string>
#include <utility>

#include "common/utf8.hpp"

namespace nuvrek {

// Climbs from the given path to the first directory: with only /home present, /home/a/b gives
// /home. A path to a file gives its parent folder. Relative paths give an empty result.
std::filesystem::path nearest_existing_folder(std::filesystem::path folder) {
  if (!folder.is_absolute()) return {};
  std::error_code ec;
  // The error_code overload keeps an unreadable or missing path from throwing; it just counts as
  // no directory.
  while (!std::filesystem::is_directory(folder, ec)) {
    // The root is its own parent, so without this stop the loop would never end.
    if (folder == folder.root_path()) return {};
    folder = folder.parent_path();
  }
  return folder;
}

void open_folder_picker(GtkWindow* parent, const nlohmann::json& options, const std::string& start,
                        std::function<void(Result<nlohmann::ordered_json> picked)> done) {
  // A missing or non-boolean option counts as false, so odd page input can't throw here.
  auto flag = [&](const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  };
  bool directory = flag("directory");
  bool multiple = flag("multiple");
  auto title_it = options.find("title");
  std::string title = title_it != options.end() && title_it->is_string()
                          ? title_it->get<std::string>()
                          : (directory ? "Choose a folder" : "Choose a file");
  // Owned by the response handler, which releases it once the player has answered.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      directory ? "_Select" : "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), multiple);
  // Never on the chooser's "Recent": on the named folder, or the nearest one above it that exists
  // (a default install folder that was never made).
  auto named = options.find("defaultPath");
  // A text defaultPath wins over `start` even when it leads to no folder; the chooser's own
  // default then applies.
  std::string wanted = named != options.end() && named->is_string() ? named->get<std::string>() : start;
  if (auto folder_path = nearest_existing_folder(wanted); !folder_path.empty()) {
    g_autoptr(GFile) folder = g_file_new_for_path(folder_path.c_str());
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), folder, nullptr);
  }
  struct Pending {
    std::function<void(Result<nlohmann::ordered_json>)> done;
    bool multiple;
  };
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        nlohmann::ordered_json paths = nlohmann::ordered_json::array();
        bool not_utf8 = false;
        if (response == GTK_RESPONSE_ACCEPT) {
          g_autoptr(GListModel) files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
          for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
            g_autoptr(GFile) file = G_FILE(g_list_model_get_item(files, i));
            g_autofree char* path = g_file_get_path(file);
            // Files without a local path are skipped; if none remain, the answer is null, as after
            // a cancel.
            if (!path) continue;
            // The name is kept as the file system has it, or refused: never made valid.
            if (!utf8::is_valid(path)) not_utf8 = true;
            else paths.push_back(path);
          }
        }
        auto done = std::move(pending->done);
        // A moved-from std::function has an unspecified value, so it is cleared to keep a further
        // response from answering twice.
        pending->done = nullptr;
        if (done) {
          // One name that isn't UTF-8 fails the whole selection, even if others are valid.
          // Otherwise `multiple` gives an array, even for one file, and a single choice gives
          // plain text.
          if (not_utf8) done(fail(std::string(NOT_UTF8_PATH_TEXT)));
          else if (paths.empty()) done(nlohmann::ordered_json(nullptr));
          else if (pending->multiple) done(std::move(paths));
          else done(paths[0]);
        }
        g_object_unref(dialog);  // the handler's data goes with it
      }),
      new Pending{std::move(done), multiple}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace nuvrek
