#include "updater/release_date.h"

#include <cstdio>
#include <cstdlib>

namespace updater {
namespace {

// Reads exactly n digits at pos; nothing when any of them is not a digit.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_at(std::string_view text, std::size_t pos, std::string_view any_of) {
  return pos < text.size() && any_of.find(text[pos]) != std::string_view::npos;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool is_valid(const ReleaseDate& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.year, d.month) && d.hour <= 23 &&
         d.minute <= 59 && d.second <= 59;
}

// The fraction of a second after the dot at pos, scaled to nanoseconds; pos moves past it.
std::optional<int> fraction(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  int nanos = 0;
  int scale = 100'000'000;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (pos - start == 9) return std::nullopt;
    nanos += (text[pos] - '0') * scale;
    scale /= 10;
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return nanos;
}

std::optional<int> offset(std::string_view text, std::size_t pos) {
  if (pos + 1 == text.size() && is_at(text, pos, "Zz")) return 0;
  if (pos + 6 != text.size() || !is_at(text, pos, "+-") || text[pos + 3] != ':') return std::nullopt;
  auto hours = digits(text, pos + 1, 2);
  auto minutes = digits(text, pos + 4, 2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  const int seconds = *hours * 3600 + *minutes * 60;
  return text[pos] == '-' ? -seconds : seconds;
}

}  // namespace

std::optional<ReleaseDate> parse_release_date(std::string_view text) {
  ReleaseDate d;
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || !is_at(text, 10, "Tt ") || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  d.year = *year;
  d.month = *month;
  d.day = *day;
  d.hour = *hour;
  d.minute = *minute;
  d.second = *second;
  std::size_t pos = 19;
  if (is_at(text, pos, ".")) {
    ++pos;
    auto nanos = fraction(text, pos);
    if (!nanos) return std::nullopt;
    d.nanosecond = *nanos;
  }
  auto offset_seconds = offset(text, pos);
  if (!offset_seconds) return std::nullopt;
  d.offset_seconds = *offset_seconds;
  if (!is_valid(d)) return std::nullopt;
  return d;
}

std::string format_release_date(const ReleaseDate& d) {
  char nanos[10];
  std::snprintf(nanos, sizeof nanos, "%09d", d.nanosecond);
  std::string fraction(nanos);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  const int offset = std::abs(d.offset_seconds);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second, fraction.c_str(), d.offset_seconds < 0 ? '-' : '+', offset / 3600,
                offset / 60 % 60, offset % 60);
  return text;
}

}  // namespace updater
