#include "window_ctl/hit_rects.h"

#include <string>

namespace window_ctl {
namespace {

using Read = host::Expected<std::vector<HitRect>>;

constexpr const char* kExpected = "a hit rectangle (an object with x, y, w and h, or an array of four numbers)";

std::optional<std::string> read_number(const dispatch::Json& value, double& out) {
  if (!value.is_number()) return dispatch::type_mismatch(value, "a number");
  out = value.get<double>();
  return std::nullopt;
}

std::optional<std::string> read_object(const dispatch::Json& element, HitRect& rect) {
  for (auto [key, field] : {std::pair{"x", &rect.x}, {"y", &rect.y}, {"w", &rect.w}, {"h", &rect.h}}) {
    if (!element.contains(key)) return std::string("missing field `") + key + "`";
    if (auto error = read_number(element.at(key), *field)) return error;
  }
  return std::nullopt;
}

std::optional<std::string> read_array(const dispatch::Json& element, HitRect& rect) {
  if (element.size() != 4)
    return "invalid length " + std::to_string(element.size()) + ", expected an array of four numbers";
  double* fields[] = {&rect.x, &rect.y, &rect.w, &rect.h};
  for (size_t i = 0; i < 4; ++i)
    if (auto error = read_number(element[i], *fields[i])) return error;
  return std::nullopt;
}

}  // namespace

Read read_hit_rects(const dispatch::Json& rects) {
  if (!rects.is_array()) return Read::fail(dispatch::type_mismatch(rects, "a list of hit rectangles"));
  std::vector<HitRect> list;
  list.reserve(rects.size());
  for (size_t i = 0; i < rects.size(); ++i) {
    const dispatch::Json& element = rects[i];
    HitRect rect;
    std::optional<std::string> error;
    if (element.is_object())
      error = read_object(element, rect);
    else if (element.is_array())
      error = read_array(element, rect);
    else
      error = dispatch::type_mismatch(element, kExpected);
    if (error) return Read::fail("element " + std::to_string(i) + ": " + *error);
    list.push_back(rect);
  }
  return Read::ok(std::move(list));
}

bool over_any(const std::vector<HitRect>& rects, double nx, double ny) {
  for (const auto& r : rects)
    if (r.x <= nx && nx <= r.x + r.w && r.y <= ny && ny <= r.y + r.h) return true;
  return false;
}

}  // namespace window_ctl
