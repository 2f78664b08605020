#pragma once

// Native file dialogs: the desktop portal's file chooser when the session bus offers
// one, else zenity, else a clear error. The dialogs block, so callers run them on a
// thread of their own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"
#include "pembraui_core/core/desktop_services.hpp"

namespace pembraui::platform {

using FileType = pembraui_core::core::FileType;
using FilePickerOptions = pembraui_core::core::FilePickerOptions;
using SavePickerOptions = pembraui_core::core::SavePickerOptions;
std::string_view file_type_name(FileType type);
std::span<const std::string_view> file_type_extensions(FileType type);

// The types' names joined with ", " and their extensions in the same order.
std::string filter_description(std::span<const FileType> types);
std::vector<std::string> filter_extensions(std::span<const FileType> types);
// A path that is not UTF-8, quoted with its odd bytes written as \xNN.
std::string path_debug_text(std::string_view path);

// The chosen paths, empty when the user cancels; an error when no dialog could be
// shown or a path is not UTF-8. `parent` is the X11 window the dialog belongs to, 0
// for none.
kelmora_common::Result<std::vector<std::string>> run_file_picker(const FilePickerOptions& options,
                                                                 std::uint64_t parent = 0);
// The chosen path, none when the user cancels.
kelmora_common::Result<std::optional<std::string>> run_save_picker(const SavePickerOptions& options,
                                                                   std::uint64_t parent = 0);

}  // namespace pembraui::platform
