// What the agent asks of the desktop: opening URLs with their handlers
// (the framework's opener) and opening an installed application by its
// bundle identifier. An application is installed when its desktop entry
// "IDENTIFIER.desktop" lies in the "applications" folder of one of the XDG
// data folders; opening it activates the identifier's name on the session
// bus (org.freedesktop.Application.Activate), and the bus starts the
// program from its service file when it does not run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace notifications::workspace {

// URLForApplicationWithBundleIdentifier:  the desktop entry's file URL
// ("file:///…/applications/IDENTIFIER.desktop"), first of XDG_DATA_HOME
// (default ~/.local/share) then XDG_DATA_DIRS (default
// /usr/local/share:/usr/share); none when it is in none.
std::optional<std::string> URLForApplicationWithBundleIdentifier(std::string_view identifier);

// The object path an application activated on the bus serves:
// "/" + the identifier with "." as "/" and "-" as "_".
std::string applicationObjectPath(std::string_view identifier);

// openURL: of an application's desktop-entry URL: activates the entry's
// name on the session bus; whether the call was answered without error.
// Waits for the answer (at most 25 s): call it off the main thread.
bool openApplicationURL(const std::string& applicationURL);

}  // namespace notifications::workspace
