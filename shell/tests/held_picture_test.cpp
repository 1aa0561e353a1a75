#include <gtest/gtest.h>

#include <cstdint>

#include "host/held_picture.h"

namespace {

// A picture of width × height pixels, all clear but one at (x, y).
cairo_surface_t* picture_with(int width, int height, int x, int y, uint32_t pixel) {
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_flush(picture);
  unsigned char* data = cairo_image_surface_get_data(picture);
  reinterpret_cast<uint32_t*>(data + y * cairo_image_surface_get_stride(picture))[x] = pixel;
  cairo_surface_mark_dirty(picture);
  return picture;
}

// The next page counts as drawn from its first pixel with any cover, wherever it is; until then the
// window goes on showing the held picture.
TEST(DrawsAnything, FromTheFirstPixelWithAnyCover) {
  const struct {
    int x, y;
    uint32_t pixel;
    bool drawn;
  } cases[] = {
      {0, 0, 0x00000000, false},
      {6, 4, 0x01000000, true},  // the last pixel, barely covered
      {0, 0, 0xff1e1d1b, true},
      {3, 2, 0x80402010, true},
  };
  for (const auto& c : cases) {
    cairo_surface_t* picture = picture_with(7, 5, c.x, c.y, c.pixel);
    EXPECT_EQ(host::draws_anything(picture), c.drawn) << std::hex << c.pixel;
    cairo_surface_destroy(picture);
  }
}

}  // namespace
