// A new project's request as the project browser sends it for a blank 16:9 project.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "project/records.h"

namespace korvane::testkit {

inline NewProjectRequest blank_project_request(const std::string& name,
                                               const std::filesystem::path& folder,
                                               int64_t width = 640, int64_t height = 360) {
  NewProjectRequest request;
  request.name = name;
  request.save_location = folder.string();
  request.aspect_ratio = "16:9";
  request.width = width;
  request.height = height;
  request.frame_rate_num = 30;
  request.frame_rate_den = 1;
  request.background_color = "#000000";
  request.starting_preset = "blank";
  return request;
}

}  // namespace korvane::testkit
