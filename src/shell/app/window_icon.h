// The window icon: a 32 x 32 RGBA picture of our own, drawn from constants.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace korvane::shell {

inline constexpr int kIconSize = 32;

// A new pixbuf (4,096 bytes of RGBA); the caller owns it.
GdkPixbuf* make_window_icon();

}  // namespace korvane::shell
