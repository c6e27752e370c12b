// What commands may ask of the running application: the shell (GTK window),
// the browser test harness and the tests each provide one.
#pragma once

#include <filesystem>
#include <string>

namespace korvane {

inline constexpr const char* kAppVersion = KORVANE_VERSION;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Opens the main window's developer tools; false when there is no main window.
  virtual bool open_devtools() = 0;
  // Delivers a host event to the page's listeners; callable from any thread.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
  // The application's bundled resources (speech models under models/whisper/).
  virtual std::filesystem::path resource_dir() const = 0;
  // Lets the page load this one file through asset URLs for the rest of the
  // run, wherever it lies; nothing where no page loads assets.
  virtual void admit_media_file(const std::string& path) { (void)path; }
};

}  // namespace korvane
