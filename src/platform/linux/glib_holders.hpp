#pragma once
// Owning holders for GLib/GObject references kept beyond one scope (members, captured state).
// Within one scope use g_autoptr / g_autofree instead.
#include <memory>

#include <glib-object.h>

namespace nuvrek {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// One strong reference to a GObject; released when the holder goes.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace nuvrek
