// The main window's command permissions: the resolved table of plug-in
// commands the page may call (data, fixed for the run) and the access check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::shell {

// The granted plug-in commands, as full names "plugin:<plug-in>|<command>".
extern const char* const kGrantedPluginCommands[];
extern const size_t kGrantedPluginCommandCount;

struct Access {
  enum Kind { OwnCommand, Plugin, Refused } kind = Refused;
  std::string plugin;   // for Plugin
  std::string command;  // for Plugin: the command within the plug-in
  std::string refusal;  // for Refused: the text the page gets
};

// Checks a call from the app's own page in window "main" (other origins are
// refused before this). Own commands are not looked up here: the dispatcher
// answers "Command {} not found" for names it does not know.
Access check_access(std::string_view name);

std::string not_allowed_text(std::string_view name);
std::string not_found_text(std::string_view name);

}  // namespace korvane::shell
