/*
 * Draws the icon without any image file: make_window_icon allocates the pixbuf and asks icon_pixel
 * for the colour at each pixel's centre.
 */
#include "window_icon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace korvane::shell {

namespace {

struct Rgba {
  uint8_t r, g, b, a;
};

// A dark rounded tile with the accent green play mark.
Rgba icon_pixel(int x, int y) {
  const double cx = x + 0.5, cy = y + 0.5;
  const double radius = 7.0;
  // Both distances are zero except near the edges, so only corners can exceed the radius. Pixel
  // (0,0) has its centre at 0.5, giving 6.5 both ways and about 9.2 in all, above 7: transparent.
  const double dx = std::max({radius - cx, 0.0, cx - (kIconSize - radius)});
  const double dy = std::max({radius - cy, 0.0, cy - (kIconSize - radius)});
  if (std::sqrt(dx * dx + dy * dy) > radius) return {0, 0, 0, 0};
  // Triangle pointing right: (11,8) (11,24) (25,16).
  const bool in_mark = cx >= 11 && cx <= 25 && std::abs(cy - 16) <= (25 - cx) * 8.0 / 14.0;
  if (in_mark) return {0xb7, 0xf3, 0x4a, 0xff};
  return {0x1d, 0x1d, 0x1f, 0xff};
}

}  // namespace

GdkPixbuf* make_window_icon() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const Rgba p = icon_pixel(x, y);
      // Rows may be padded, so the row offset uses the stride, not width times 4.
      guchar* out = pixels + y * stride + x * 4;
      out[0] = p.r;
      out[1] = p.g;
      out[2] = p.b;
      out[3] = p.a;
    }
  }
  return pixbuf;
}

}  // namespace korvane::shell
