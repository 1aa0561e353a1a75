#pragma once
#include <gtk/gtk.h>

#include <cstdint>

namespace platform {

using NSWindowCollectionBehavior = uint64_t;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorCanJoinAllSpaces = 1;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorMoveToActiveSpace = 2;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorStationary = 16;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorFullScreenAuxiliary = 256;

// The behaviour last set on the window (0 until one is set). X has no such record, so it
// is kept on the window itself; main thread only.
NSWindowCollectionBehavior collection_behavior(GtkWindow* window);

// Stores the behaviour and applies what EWMH can express of it: joining all spaces is
// sticky, stationary keeps the window off the pager, full-screen auxiliary keeps it above.
void set_collection_behavior(GtkWindow* window, NSWindowCollectionBehavior behavior);

}  // namespace platform
