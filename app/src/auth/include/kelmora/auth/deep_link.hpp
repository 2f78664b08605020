#pragma once

#include <filesystem>
#include <string>

// The kelmora:// URL scheme: registering this program as its handler for the user.
// Links themselves are handled by AuthManager::handle_auth_deep_link.
namespace kelmora::auth {

inline constexpr std::string_view kDesktopEntryName = "kelmora.desktop";
inline constexpr std::string_view kSchemeMimeType = "x-scheme-handler/kelmora";

// Writes the handler's desktop entry (pointing at the running executable) into the user's
// applications folder and makes it the default for kelmora links with xdg-mime. Best
// effort: every failure is logged and swallowed.
void register_uri_scheme();

// The same with the pieces given, for tests and for callers that know them.
struct SchemeRegistration {
  std::filesystem::path applications_dir;  // $XDG_DATA_HOME/applications
  std::filesystem::path executable;
  std::string xdg_mime = "xdg-mime";
};
void register_uri_scheme(const SchemeRegistration& where);

// The desktop entry text that opens `executable` with the link as its one argument.
std::string desktop_entry_text(const std::filesystem::path& executable);

}  // namespace kelmora::auth
