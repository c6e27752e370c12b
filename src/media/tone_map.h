// HDR video (BT.2100: BT.2020 colours with the PQ or HLG transfer) brought
// to standard range (BT.709) as players show it on an ordinary screen.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Whether a stream's transfer, as ffprobe names it ("smpte2084",
// "arib-std-b67"), is an HDR one that needs tone mapping.
bool is_hdr_transfer(std::string_view transfer);

// The ffmpeg filter chain (no trailing comma) that turns a picture with this
// HDR transfer into 8-bit 4:2:0 BT.709 video at limited range; empty for
// any other transfer, whose pictures pass as they are.
std::string hdr_to_sdr_filter(std::string_view transfer);

}  // namespace korvane
