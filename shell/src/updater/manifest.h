#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "host/expected.h"
#include "updater/release_date.h"
#include "updater/version.h"

namespace updater {

// The platform key of this build's packages in a release manifest.
inline constexpr const char* kPlatformKey = "linux-x86_64";

// A release manifest as this platform reads it.
struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<ReleaseDate> pub_date;
  std::string url;
  std::string signature;
};

// Reads {"version", "notes"?, "pub_date"?, "platforms": {"linux-x86_64": {"url", "signature"}}}.
// A missing or unreadable field is an error, so a broken manifest never becomes an offer.
host::Expected<Manifest> parse_manifest(std::string_view text);

}  // namespace updater
