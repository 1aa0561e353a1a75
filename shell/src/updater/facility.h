#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/expected.h"
#include "updater/http.h"
#include "updater/minisign.h"
#include "updater/settings.h"
#include "updater/state.h"

namespace updater {

// The self-update facility: finds a newer release in the manifests of the configured
// endpoints, and downloads, verifies and installs its package over the program file.
struct Updater {
  UpdaterSettings settings;
  minisign::PublicKey key;
  std::chrono::milliseconds self_check_limit{10'000};
};

// Fails when the public key cannot be read or an endpoint is not an address the
// facility may fetch.
host::Expected<Updater> make_updater(const UpdaterSettings& settings);

// The newer release, nothing when the running version is the newest; an error when
// no endpoint gave a readable manifest (each endpoint's failure is in the text).
host::Expected<std::optional<Update>> check(const Updater& updater);

struct InstallCallbacks {
  http::OnPiece on_piece;
  std::function<void()> on_downloaded;
};

// Downloads the update's package, verifies its signature over the whole package, takes
// the one program file out of it, has the new program pass its self-check and puts it
// in place of program (keeping the old one as <program>.previous). Nothing is written
// before the signature holds, and on any failure the program file is untouched.
host::ErrorText download_and_install(const Updater& updater, const Update& update, const std::string& program,
                                     const InstallCallbacks& callbacks);

}  // namespace updater
