#pragma once
#include <cstdint>
#include <memory>

#include "host/expected.h"
#include "host/host.h"
#include "platform/collection_behavior.h"
#include "platform/window_list.h"
#include "window_ctl/input_shape.h"
#include "window_ctl/state.h"

// The pet window's placement, scale, geometry record and pointer flags. Everything that
// takes a host::Window runs on the main thread.
namespace window_ctl {

// Writes the geometry record from physical values; skipped when the lock is unusable.
void update_pet_geom_raw(util::Guarded<std::optional<PetWindowGeom>>& geom, int32_t x, int32_t y, uint32_t width,
                         uint32_t height, double scale_factor);
// Records the window's current outer rectangle; left unchanged when the window cannot say.
void sync_pet_window_geom(host::Window& window, WindowCtlState& state);
// The pet window's outer rectangle as the geometry record holds it, in physical pixels; for the
// threads, where the X window covers only part of it (a Wayland session's footprint). Any thread.
std::optional<platform::PixelRect> recorded_pet_rect(WindowCtlState& state);
// Moves the window 24 points in from the main display's bottom-right corner: the primary monitor,
// else the one holding the screen's origin, else the first.
void position_bottom_right(host::Window& window);
// Puts a new window in its corner and keeps it there while the window manager takes it. Some
// window managers put a new window where they choose, whatever place it asked for (herbstluftwm's
// smart placement), and frame it: once mapped, the window takes its corner again, with the frame
// it has by then. Some tell that frame (_NET_FRAME_EXTENTS) only later (awesome on a busy
// machine): once a frame that changes the window's outer size has come and the window lies where
// it took its corner, it takes the corner once more. Never after that, nor once anything has asked
// it elsewhere, so that the window never fights a user's drag or a place restored, nor follows a
// window manager that keeps changing the frame.
void settle_in_corner(host::Window& window);
// Called on the window's own events before the record is written again: when the window's scale
// factor is no longer the one the record was written with, the display's scale changed meanwhile,
// and the window goes where rect_after_display_scale puts the rectangle recorded at the old
// scale (not during a drag, which places the window itself).
void follow_display_scale(host::Window& window, WindowCtlState& state);
// Gives a pet window made anew the place and size last recorded for the pet, and the
// click-through its window last had; a press or drag under way went with the old page.
void restore_pet_window(host::Window& window, WindowCtlState& state, const PetWindowGeom& last);
// Resizes the window for a pet scale, keeping the edges nearest the sides of the monitor it is
// on; the error text when the window cannot be measured or resized.
host::ErrorText apply_corner_anchored_scale(host::Window& window, double scale);

// The collection behaviour of a pet that may sit over full-screen applications: on every
// space, stationary, full-screen auxiliary, never moved to the active space.
platform::NSWindowCollectionBehavior gaming_collection_behavior(platform::NSWindowCollectionBehavior current);
void configure_pet_window_for_gaming(host::Window& window);

// Gives the window the input shape the poller decided in a Wayland session.
void apply_input_shape(host::Window& window, const InputShape& shape);
// The window's input shape no longer is the one the poller set last (a new size makes its
// rectangles wrong): in a Wayland session it sets its own again.
void note_shape_override(WindowCtlState& state);

// The pointer went down on (or came up from) a solid part of the pet.
void set_pointer_pressed(host::App& app, WindowCtlState& state, bool pressed);
// The click-through lock; switching it on ends any press or drag at once.
void set_lock_click_through(host::App& app, WindowCtlState& state, bool locked);
// Game-safe mode; switching it off ends a pass-through in force.
void set_game_safe_mode(host::App& app, WindowCtlState& state, bool enabled);
bool game_passthrough_state(const WindowCtlState& state);
void end_pet_drag(WindowCtlState& state);

}  // namespace window_ctl
