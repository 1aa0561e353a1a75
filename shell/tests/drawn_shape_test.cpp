#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "host/drawn_shape.h"

namespace {

using Pixels = std::vector<std::vector<uint32_t>>;
using RowRun = std::tuple<int, int, int>;  // row, left, width

cairo_surface_t* picture_of(const Pixels& rows) {
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  cairo_surface_flush(picture);
  unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) reinterpret_cast<uint32_t*>(data + y * stride)[x] = rows[y][x];
  cairo_surface_mark_dirty(picture);
  return picture;
}

Pixels pixels_of(cairo_surface_t* picture) {
  const unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  Pixels rows(cairo_image_surface_get_height(picture));
  for (size_t y = 0; y < rows.size(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    rows[y].assign(row, row + cairo_image_surface_get_width(picture));
  }
  return rows;
}

std::vector<RowRun> runs_of(const std::vector<cairo_rectangle_int_t>& runs) {
  std::vector<RowRun> seen;
  for (const auto& r : runs) {
    EXPECT_EQ(r.height, 1);
    seen.emplace_back(r.y, r.x, r.width);
  }
  return seen;
}

// Premultiplied: a red pixel 60 % covered is stored as dark red, and X without a compositor
// would show it so, a dark rim around the pet.
TEST(KeepDrawnPixels, KeepsThePixelsAtLeastHalfCoveredOpaqueInTheirOwnColour) {
  cairo_surface_t* picture = picture_of({{
      0x00000000,  // nothing drawn
      0x7f7f0000,  // red, just under half covered: left out as it is
      0x80800000,  // red, half covered
      0x99009900,  // green, 60 % covered
      0xc8006432,  // a green-blue 200/255 covered
      0xff0000ff,  // opaque blue
      0x00000000,
  }});
  std::vector<cairo_rectangle_int_t> runs;
  host::keep_drawn_pixels(picture, runs);
  EXPECT_EQ(runs_of(runs), (std::vector<RowRun>{{0, 2, 4}}));
  EXPECT_EQ(pixels_of(picture), (Pixels{{0x00000000, 0x7f7f0000, 0xffff0000, 0xff00ff00, 0xff008040, 0xff0000ff, 0x00000000}}));
  cairo_surface_destroy(picture);
}

TEST(KeepDrawnPixels, GivesEachRowsStretchesTopToBottomAndLeftToRight) {
  const uint32_t o = 0xff112233, _ = 0;
  cairo_surface_t* picture = picture_of({
      {o, o, _, _, o, o, o},
      {_, _, _, _, _, _, _},
      {_, o, o, o, _, _, o},
  });
  std::vector<cairo_rectangle_int_t> runs{{9, 9, 9, 9}};
  host::keep_drawn_pixels(picture, runs);
  EXPECT_EQ(runs_of(runs), (std::vector<RowRun>{{0, 0, 2}, {0, 4, 3}, {2, 1, 3}, {2, 6, 1}}));
  cairo_surface_destroy(picture);
}

std::vector<cairo_rectangle_int_t> rows_of(const std::vector<RowRun>& runs) {
  std::vector<cairo_rectangle_int_t> rects;
  for (const auto& [row, left, width] : runs) rects.push_back({left, row, width, 1});
  return rects;
}

// The cut a picture leaves, the next picture's, and the pixels leaving it (a - b) and staying in
// it (a and b), all as runs one row high; every answer keeps the order X takes as bands.
struct RunCase {
  const char* what;
  std::vector<RowRun> a, b, a_without_b, both;
};

const RunCase kRunCases[] = {
    {"nothing before", {}, {{0, 2, 3}}, {}, {}},
    {"nothing after", {{0, 2, 3}, {1, 0, 4}}, {}, {{0, 2, 3}, {1, 0, 4}}, {}},
    {"the same", {{0, 2, 3}, {4, 1, 1}}, {{0, 2, 3}, {4, 1, 1}}, {}, {{0, 2, 3}, {4, 1, 1}}},
    {"moved right by two", {{0, 0, 5}}, {{0, 2, 5}}, {{0, 0, 2}}, {{0, 2, 3}}},
    {"a hole punched in the middle", {{3, 0, 10}}, {{3, 0, 4}, {3, 6, 4}}, {{3, 4, 2}}, {{3, 0, 4}, {3, 6, 4}}},
    {"one run across two", {{3, 0, 4}, {3, 6, 4}}, {{3, 2, 6}}, {{3, 0, 2}, {3, 8, 2}}, {{3, 2, 2}, {3, 6, 2}}},
    {"rows apart", {{0, 0, 3}, {2, 0, 3}}, {{1, 0, 3}, {2, 1, 1}}, {{0, 0, 3}, {2, 0, 1}, {2, 2, 1}}, {{2, 1, 1}}},
    {"touching ends only", {{5, 0, 3}, {5, 6, 2}}, {{5, 3, 3}}, {{5, 0, 3}, {5, 6, 2}}, {}},
    {"several runs of b in one of a, then the next row",
     {{0, 0, 20}, {1, 5, 5}},
     {{0, 1, 2}, {0, 5, 2}, {0, 18, 5}, {1, 0, 6}},
     {{0, 0, 1}, {0, 3, 2}, {0, 7, 11}, {1, 6, 4}},
     {{0, 1, 2}, {0, 5, 2}, {0, 18, 2}, {1, 5, 1}}},
};

TEST(CutRuns, GiveThePixelsLeavingAndStayingInACut) {
  for (const RunCase& c : kRunCases) {
    std::vector<cairo_rectangle_int_t> out{{9, 9, 9, 9}};
    host::subtract_runs(rows_of(c.a), rows_of(c.b), out);
    EXPECT_EQ(runs_of(out), c.a_without_b) << c.what;
    host::intersect_runs(rows_of(c.a), rows_of(c.b), out);
    EXPECT_EQ(runs_of(out), c.both) << c.what;
  }
}

}  // namespace
