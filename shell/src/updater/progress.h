#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "updater/state.h"

namespace updater {

// The payload of "app-update-progress".
struct UpdateProgressEvent {
  std::string stage;  // "downloading", "installing", "restarting" or "error"
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::uint8_t> percent;
  std::optional<std::string> message;
};

// Keys in the record's own order; absent values are null.
Json to_json(const UpdateProgressEvent& event);

UpdateProgressEvent connecting_record();
UpdateProgressEvent installing_record();
UpdateProgressEvent restarting_record();
UpdateProgressEvent error_record(const std::string& text);

// Decides which received pieces of one download are worth a running record: a new
// whole percent, or another 32,768 bytes since the last record.
class DownloadProgress {
 public:
  static constexpr std::uint64_t kByteStep = 32'768;

  // The record to send for a received piece of n bytes, if one is due.
  std::optional<UpdateProgressEvent> add(std::uint64_t n, std::optional<std::uint64_t> announced);

 private:
  std::uint64_t received_ = 0;
  std::uint64_t bytes_at_last_record_ = 0;
  std::optional<std::uint8_t> percent_at_last_record_;
};

}  // namespace updater
