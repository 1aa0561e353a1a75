#pragma once
#include <glib-object.h>

#include <memory>

namespace util {

// Owns one reference to a GObject and gives it back when dropped.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Owns one reference to a GLib main context.
struct MainContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using MainContextPtr = std::unique_ptr<GMainContext, MainContextUnref>;

}  // namespace util
