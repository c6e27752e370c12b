// Assets asked for as video ("?as=video" on the asset route): what a video
// element of the page loads. A file the engines cannot play there (a GIF) is
// served as its playable copy; any other file as it is.
#pragma once

#include <string_view>

#include "asset_scope.h"

namespace korvane::shell {

// Whether an asset request's query asks for the file as video.
bool wants_video(const char* as_value);

// Replaces an opened asset (status 200) that needs it by its playable copy,
// made on first use; the copy's path gives the content type. A copy that
// cannot be made leaves status 500 and no file.
void serve_as_video(AssetFile& file);

}  // namespace korvane::shell
