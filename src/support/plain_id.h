// Ids that name folders (project ids, media ids, caption job ids).
#pragma once

#include <string_view>

namespace korvane {

// One safe path component: not empty, not "." or "..", and free of "/", "\",
// ":" and control characters (C0, DEL and C1), so an id can never climb out
// of its folder or hide part of itself from a system call.
bool is_plain_id(std::string_view id);

}  // namespace korvane
