// Random version-4 UUIDs from the kernel's cryptographic source.
#pragma once

#include <string>

namespace korvane {

// 36 characters, lower-case hexadecimal in groups 8-4-4-4-12.
std::string new_uuid_v4();

}  // namespace korvane
