#pragma once
// The folder picker (GtkFileChooserNative; GTK 4.8 has no GtkFileDialog).
#include <functional>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace nuvrek {

// UI thread. Shows a modal chooser over parent (may be null) for the page's dialog options
// ({title, directory, multiple, defaultPath}, each optional) and returns at once. done runs on
// the UI thread with the chosen path, a list of paths with `multiple`, or null when the player
// cancels.
void open_folder_picker(GtkWindow* parent, const nlohmann::json& options,
                        std::function<void(nlohmann::ordered_json picked)> done);

}  // namespace nuvrek
