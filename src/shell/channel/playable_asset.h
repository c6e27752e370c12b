// Assets asked for as video ("?as=video" on the asset route): what a video
// or sound element of the page loads. A file the engines do not play as the
// export shows it is served as its playable copy, made on first use; any
// other file as it is. Which is which the host decides by the content.
#pragma once

#include <string>

#include "asset_scope.h"

namespace korvane::shell {

// What an asset request's query ("as") asks for: the file itself, the file
// as video, or how the file plays as an animated picture.
enum class AssetAs { File, Video, Animation };
AssetAs asset_as(const char* as_value);

// Replaces an opened asset (status 200) that needs it by its playable copy,
// made from that very opened file; the copy's path gives the content type.
// A copy that cannot be made leaves no file and a status of 422 (the file
// is too large to preview, or cannot be read) or 503 (the tools did not
// answer), and returns why, in the user's words, for the answer's body.
std::string serve_as_video(AssetFile& file);

// How an opened asset plays as an animated PNG or WebP, as the export plays
// it, in JSON: {"plays": n} (0 for ever), or {"plays": null} for any other
// file. The opened file is closed; empty when it was not opened.
std::string animation_answer(AssetFile& file);

}  // namespace korvane::shell
