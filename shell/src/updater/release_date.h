#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace updater {

// A date-time with its offset from UTC, as a release manifest gives it.
struct ReleaseDate {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int offset_seconds = 0;  // east of UTC positive
};

// RFC 3339: 2025-06-01T14:05:09.25+02:00 (a "t" or a blank may stand for the "T",
// a "z" for the "Z"). Nothing for anything else, an impossible date included.
std::optional<ReleaseDate> parse_release_date(std::string_view text);

// The records' text form: 2025-06-01 14:05:09.25 +02:00:00.
std::string format_release_date(const ReleaseDate& date);

}  // namespace updater
