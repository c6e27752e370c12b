#include "media/tone_map.h"

namespace korvane {

bool is_hdr_transfer(std::string_view transfer) { return transfer == "smpte2084" || transfer == "arib-std-b67"; }

std::string hdr_to_sdr_filter(std::string_view transfer) {
  if (!is_hdr_transfer(transfer)) return {};
  // BT.2100 signals always carry BT.2020 primaries and (non-constant
  // luminance) matrix; naming them keeps the chain working for files whose
  // frames leave them unspecified.
  // Light is made linear with the HDR reference white (203 cd/m2, BT.2408)
  // as 1.0, so skin, paper and a red marker keep the brightness a player
  // gives them; only the highlights above 80% of that white are rolled off
  // (mobius) instead of clipped. The colours are moved to BT.709 before the
  // curve, and desaturation is off, so saturated colours stay saturated.
  return "zscale=tin=" + std::string(transfer) +
         ":pin=bt2020:min=2020_ncl:t=linear:npl=203,format=gbrpf32le,zscale=p=bt709,"
         "tonemap=tonemap=mobius:param=0.8:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
}

}  // namespace korvane
