#include "platform/collection_behavior.h"

namespace platform {
namespace {

constexpr const char* kKey = "zazozuzi-collection-behavior";

bool has(NSWindowCollectionBehavior behavior, NSWindowCollectionBehavior bit) { return (behavior & bit) != 0; }

}  // namespace

NSWindowCollectionBehavior collection_behavior(GtkWindow* window) {
  auto* stored = static_cast<NSWindowCollectionBehavior*>(g_object_get_data(G_OBJECT(window), kKey));
  return stored ? *stored : 0;
}

void set_collection_behavior(GtkWindow* window, NSWindowCollectionBehavior behavior) {
  g_object_set_data_full(G_OBJECT(window), kKey, new NSWindowCollectionBehavior(behavior),
                         [](gpointer data) { delete static_cast<NSWindowCollectionBehavior*>(data); });
  if (has(behavior, NSWindowCollectionBehaviorCanJoinAllSpaces))
    gtk_window_stick(window);
  else
    gtk_window_unstick(window);
  gtk_window_set_skip_pager_hint(window, has(behavior, NSWindowCollectionBehaviorStationary));
  gtk_window_set_keep_above(window, has(behavior, NSWindowCollectionBehaviorFullScreenAuxiliary));
}

}  // namespace platform
