#pragma once

// Whether anything on this desktop shows the tray icon. Stock GNOME, for one, has no tray at
// all, and a user there would not know where the pet's menu went.
namespace tray {

// How long after start a panel may take to come up before the icon counts as unseen.
inline constexpr unsigned kTrayHostGraceSeconds = 10;

// Once the grace time is over, says on stderr, once, how to reach the settings console when
// neither a status-notifier host (on the session bus) nor an XEmbed system tray (on the X
// screen) is there to show the icon. Main thread.
void tell_when_no_tray_host();

}  // namespace tray
