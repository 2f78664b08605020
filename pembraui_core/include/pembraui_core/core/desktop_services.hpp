#pragma once

// The records the desktop services of the platform delegate trade in: the clipboard's
// content and the clipboard itself, file-picker and save-picker options with their
// answers, desktop notifications, and the system colour scheme. The platform layers
// implement them; the application reaches them through `AppContext::platform()`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/error.hpp"
#include "pembraui_core/clipboard_utils.hpp"
#include "pembraui_core/core/ids.hpp"

namespace pembraui_core::core {

class AppContext;

using ImageData = clipboard_utils::ImageData;

struct ClipboardContent {
  std::string plain_text;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> html;
  std::optional<std::vector<ImageData>> images;
  friend bool operator==(const ClipboardContent&, const ClipboardContent&) = default;
};

// The system clipboard. Writes log their failures; reads never fail, they degrade to
// empty parts. The alternate pair is the desktop's second selection where it has one
// (the primary selection of X11), else the same clipboard.
class SystemClipboard {
 public:
  virtual ~SystemClipboard() = default;
  // HTML goes out with the plain text as its alternative; paths and images are not
  // written.
  virtual void write(ClipboardContent content) = 0;
  virtual ClipboardContent read() = 0;
  virtual void write_alternate(ClipboardContent content) = 0;
  virtual ClipboardContent read_alternate() = 0;
};

// A clipboard in memory, with a separate alternate selection: the headless
// platform's, and a stand-in wherever no desktop clipboard exists.
class MemoryClipboard final : public SystemClipboard {
 public:
  void write(ClipboardContent content) override { main_ = std::move(content); }
  ClipboardContent read() override { return main_; }
  void write_alternate(ClipboardContent content) override { alternate_ = std::move(content); }
  ClipboardContent read_alternate() override { return alternate_; }

 private:
  ClipboardContent main_;
  ClipboardContent alternate_;
};

enum class FileType : std::uint8_t { Image = 0, Yaml = 1, Markdown = 2 };

struct FilePickerOptions {
  std::vector<FileType> file_types;
  // Folders instead of files (then at most one).
  bool choose_folders = false;
  bool allow_several = false;
  friend bool operator==(const FilePickerOptions&, const FilePickerOptions&) = default;
};

struct SavePickerOptions {
  std::optional<std::string> folder;
  std::optional<std::string> file_name;
  friend bool operator==(const SavePickerOptions&, const SavePickerOptions&) = default;
};

// The chosen paths (empty when the user cancelled) or why no dialog could answer; run
// once on the main thread.
using FilePickerCallback =
    UniqueFunction<void(kelmora_common::Result<std::vector<std::string>>, AppContext&)>;
// The chosen path, none when the user cancelled; run once on the main thread.
using SavePickerCallback = UniqueFunction<void(std::optional<std::string>, AppContext&)>;

// A desktop notification; only the title and body are shown here.
struct UserNotification {
  std::string title;
  std::string body;
  std::string data;
  bool play_sound = false;
  friend bool operator==(const UserNotification&, const UserNotification&) = default;
};
struct NotificationInfo {
  UserNotification notification_content;
  // Hears why the notification could not be shown, on the main thread.
  UniqueFunction<void(std::string, AppContext&)> on_error;
};

// Answers a request for permission to show notifications: desktops here need none, so
// it is granted whenever notifications can be shown at all.
using NotificationPermissionCallback =
    UniqueFunction<void(kelmora_common::Result<void>, AppContext&)>;

enum class SystemColorScheme : std::uint8_t { Light = 0, Dark = 1 };

}  // namespace pembraui_core::core
