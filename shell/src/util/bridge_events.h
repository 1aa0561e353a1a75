#pragma once
#include <array>
#include <string_view>

// The events the native side broadcasts to the pages, by name, for every emitter to use. The
// pages name them in web/src/bridgeNames.js; a test holds the two lists together.
namespace events {

inline constexpr char kGlobalInput[] = "global-input";
inline constexpr char kPetDragMotion[] = "pet-drag-motion";
inline constexpr char kGamePassthroughChanged[] = "game-passthrough-changed";
inline constexpr char kInputPermissionChanged[] = "input-permission-changed";
inline constexpr char kAutostartChanged[] = "autostart-changed";
inline constexpr char kAppUpdateAvailable[] = "app-update-available";
inline constexpr char kAppUpdateProgress[] = "app-update-progress";
// From the tray: the update dialog's opener, and the patches and pet actions the settings
// console sends too.
inline constexpr char kOpenUpdateSheet[] = "open-update-sheet";
inline constexpr char kApplyConfig[] = "apply-config";
inline constexpr char kPetAction[] = "pet-action";

// Every name above, for the check against the pages' list.
inline constexpr std::array<std::string_view, 10> kAll = {
    kGlobalInput,        kPetDragMotion,     kGamePassthroughChanged, kInputPermissionChanged, kAutostartChanged,
    kAppUpdateAvailable, kAppUpdateProgress, kOpenUpdateSheet,        kApplyConfig,            kPetAction,
};

}  // namespace events
