#pragma once
// The folder picker (GtkFileChooserNative; GTK 4.8 has no GtkFileDialog).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace nuvrek {

// The answer for a chosen path that is not UTF-8: the page, its replies and the settings file
// hold text, and the path would come back as another folder's name.
inline constexpr std::string_view NOT_UTF8_PATH_TEXT =
    "The launcher can't use that folder: its name isn't valid UTF-8 text. Rename it or choose another folder.";

// UI thread. Shows a modal chooser over parent (may be null) for the page's dialog options
// ({title, directory, multiple, defaultPath}, each optional) and returns at once. It opens on
// defaultPath, or on `start` when the page names no folder (an absolute path; empty for none),
// or on the nearest folder above it that exists. done runs on the UI thread with the chosen path,
// a list of paths with `multiple`, or null when the player cancels; or with NOT_UTF8_PATH_TEXT
// when a chosen path is not UTF-8.
void open_folder_picker(GtkWindow* parent, const nlohmann::json& options, const std::string& start,
                        std::function<void(Result<nlohmann::ordered_json> picked)> done);

// The folder itself when it exists, else the nearest one above it that does; empty for a
// relative path or when none does.
std::filesystem::path nearest_existing_folder(std::filesystem::path folder);

}  // namespace nuvrek
