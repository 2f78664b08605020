/*
 * Shows open and save dialogs by asking the desktop portal over D-Bus first and running zenity
 * when the portal cannot be asked. Both ways yield the same Outcome: no value means this kind of
 * dialog is unavailable and the next may be tried, while a value is final, be it paths, an empty
 * list for a cancel, or an error. The two pickers translate their options once for each way and
 * block the calling thread until the dialog ends. Paths from either way pass a UTF-8 check before
 * they are returned.
 */
#include "pembraui/platform/file_dialogs.hpp"

#include <atomic>
#include <filesystem>

#include <fmt/format.h>

#include "dbus_util.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui/platform/clipboard.hpp"

namespace pembraui::platform {

namespace {

namespace common = kelmora_common;
constexpr std::string_view kFileDialogsLog = "pembraui::platform::file_dialogs";

// Extensions are kept without a dot; the code that builds portal and zenity patterns puts "*." in
// front.
constexpr std::string_view kImageExtensions[] = {"png", "jpg", "jpeg"};
constexpr std::string_view kYamlExtensions[] = {"yaml", "yml"};
constexpr std::string_view kMarkdownExtensions[] = {"md", "markdown"};

constexpr const char* kOpenTitle = "Choose file...";
constexpr const char* kFolderTitle = "Choose directory...";
constexpr const char* kSaveTitle = "Save file as...";

// What a dialog gave: paths (empty when cancelled), or none when this kind of
// dialog is not available at all.
using Outcome = std::optional<common::Result<std::vector<std::string>>>;

// One path with a bad encoding fails the whole selection rather than being dropped from it, and
// the error shows that path with its stray bytes in hex. An empty list passes, so a cancel stays a
// cancel.
common::Result<std::vector<std::string>> checked_paths(std::vector<std::string> paths) {
  for (const auto& path : paths) {
    if (!common::is_valid_utf8(path)) {
      return std::unexpected(common::Error("Invalid path encoding: " + path_debug_text(path)));
    }
  }
  return paths;
}

// ---- the desktop portal ----

void append_entry(DBusMessageIter* dict, const char* key, int type, const char* signature,
                  const void* value) {
  // Appends one key and variant pair to an open a{sv} dictionary. value points to the value
  // itself, so for a string it is the address of a const char pointer. type and signature must
  // describe the same type, as DBUS_TYPE_STRING and "s" do.
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
  dbus_message_iter_append_basic(&variant, type, value);
  // Containers close in the reverse order of opening; the parent iterator must not be used until
  // its child is closed.
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// Builds one filter that covers all the types, so their files show together rather than under
// separate choices. Image and Yaml give the name "Image, Yaml" with the globs *.png, *.jpg,
// *.jpeg, *.yaml and *.yml.
void append_filter(DBusMessageIter* dict, std::span<const FileType> types) {
  const char* key = "filters";
  std::string name = filter_description(types);
  const char* name_c = name.c_str();
  std::vector<std::string> globs;
  for (const auto& ext : filter_extensions(types)) globs.push_back("*." + ext);
  DBusMessageIter entry, variant, filters, filter, patterns;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  // The variant holds an array of filters, each a name and an array of kind and pattern pairs. The
  // signatures passed to the nested containers below must spell out the matching inner part of
  // this one.
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &filters);
  dbus_message_iter_open_container(&filters, DBUS_TYPE_STRUCT, nullptr, &filter);
  dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &name_c);
  dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &patterns);
  for (const auto& glob : globs) {
    DBusMessageIter pattern;
    dbus_uint32_t kind = 0;  // a glob, not a MIME type
    // libdbus copies the text into the message, so pointers to these local strings need to last
    // only for the append call.
    const char* glob_c = glob.c_str();
    dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
    dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &kind);
    dbus_message_iter_append_basic(&pattern, DBUS_TYPE_STRING, &glob_c);
    dbus_message_iter_close_container(&patterns, &pattern);
  }
  dbus_message_iter_close_container(&filter, &patterns);
  dbus_message_iter_close_container(&filters, &filter);
  dbus_message_iter_close_container(&variant, &filters);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

void append_folder(DBusMessageIter* dict, const std::string& folder) {
  const char* key = "current_folder";
  DBusMessageIter entry, variant, bytes;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &bytes);
  // The portal takes the folder as bytes with a closing NUL.
  for (char c : folder) {
    unsigned char byte = static_cast<unsigned char>(c);
    dbus_message_iter_append_basic(&bytes, DBUS_TYPE_BYTE, &byte);
  }
  unsigned char nul = 0;
  // Added even for an empty folder, so the array has at least one byte; "/tmp" is sent as five.
  dbus_message_iter_append_basic(&bytes, DBUS_TYPE_BYTE, &nul);
  dbus_message_iter_close_container(&variant, &bytes);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// results must stand on the a{sv} argument of the Response signal. If the argument is absent or is
// not an array, the list comes back empty.
std::vector<std::string> response_uris(DBusMessageIter* results) {
  std::vector<std::string> uris;
  if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return uris;
  DBusMessageIter dict;
  dbus_message_iter_recurse(results, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&dict)) {
    DBusMessageIter entry, variant, list;
    dbus_message_iter_recurse(&dict, &entry);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    // The step to the next field moves from the key to its variant and must succeed before the
    // recursion below. Other keys are skipped.
    if (std::string_view(key ? key : "") != "uris" || !dbus_message_iter_next(&entry)) continue;
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
    dbus_message_iter_recurse(&variant, &list);
    for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING;
         dbus_message_iter_next(&list)) {
      const char* uri = nullptr;
      dbus_message_iter_get_basic(&list, &uri);
      if (uri) uris.emplace_back(uri);
    }
  }
  return uris;
}

// Asks the portal's file chooser and waits for the user's answer.
Outcome portal_dialog(const char* method, const char* title, std::uint64_t parent,
                      const std::function<void(DBusMessageIter*)>& add_options) {
  auto bus = session_bus();
  // No session bus counts as no portal, so the caller goes on to zenity instead of reporting an
  // error.
  if (!bus) return std::nullopt;
  DBusConnection* conn = bus->get();
  // Keeps tokens distinct across dialogs in this process, also when two threads open one at the
  // same time.
  static std::atomic<unsigned> counter{0};
  std::string token = fmt::format("kelmora{}", counter++);
  // The request path is worked out in advance from the unique bus name: the leading colon is
  // skipped and dots become underscores. With the name ":1.42" and the first token, the path ends
  // in "1_42/kelmora0".
  std::string sender = dbus_bus_get_unique_name(conn) + 1;
  std::replace(sender.begin(), sender.end(), '.', '_');
  std::string expected = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  // Listen before asking, so a quick answer is not missed.
  std::string rule =
      "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" +
      expected + "'";
  dbus_bus_add_match(conn, rule.c_str(), nullptr);
  Message request(dbus_message_new_method_call("org.freedesktop.portal.Desktop",
                                               "/org/freedesktop/portal/desktop",
                                               "org.freedesktop.portal.FileChooser", method));
  // The window id is written in hex: 0x2a gives "x11:2a". A parent of 0 names no window.
  std::string parent_text = parent ? fmt::format("x11:{:x}", parent) : "";
  const char* parent_c = parent_text.c_str();
  DBusMessageIter args, dict;
  dbus_message_iter_init_append(request.get(), &args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent_c);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  const char* token_c = token.c_str();
  // This token has to be the one used in the expected path, or the match rule above would listen
  // on the wrong object.
  append_entry(&dict, "handle_token", DBUS_TYPE_STRING, "s", &token_c);
  // Called once, right here, while the dictionary is open, so callers may capture locals by
  // reference. The callback may only append complete entries.
  add_options(&dict);
  dbus_message_iter_close_container(&args, &dict);
  auto reply = call(conn, request.get(), "ask the desktop portal for a file");
  if (!reply) {
    // No portal on this desktop: another dialog is tried.
    common::log_debug(kFileDialogsLog, "{}", reply.error().message());
    close_bus(conn);
    return std::nullopt;
  }
  const char* handle = nullptr;
  dbus_message_get_args(reply->get(), nullptr, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
  // The path in the reply is preferred, with the computed one as a stand-by. The loop below
  // accepts a Response on either, so a portal that picks its own path is understood too. The copy
  // also frees the text from the lifetime of the reply.
  std::string handle_path = handle ? handle : expected;
  Outcome outcome;
  // There is no time limit, since the user may take as long as they like; do not call this on a
  // thread that has to stay responsive. The read returns false once the connection is lost, which
  // leaves outcome empty for the check after the loop.
  while (!outcome && dbus_connection_read_write(conn, -1)) {
    while (DBusMessage* raw = dbus_connection_pop_message(conn)) {
      Message message(raw);
      if (!dbus_message_is_signal(raw, "org.freedesktop.portal.Request", "Response")) continue;
      const char* path = dbus_message_get_path(raw);
      if (!path || (handle_path != path && expected != path)) continue;
      DBusMessageIter iter;
      // Starts as a failure code, so a Response without a leading number is reported as an error
      // and not taken for a choice or a cancel.
      dbus_uint32_t response = 2;
      if (dbus_message_iter_init(raw, &iter) &&
          dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_UINT32) {
        dbus_message_iter_get_basic(&iter, &response);
        // Moves on to the results dictionary, which is where response_uris expects the iterator.
        dbus_message_iter_next(&iter);
      }
      // 1 is the user's cancel and becomes an empty list; 0 means files were chosen; other values
      // are failures.
      if (response == 1) {
        outcome = common::Result<std::vector<std::string>>(std::vector<std::string>{});
      } else if (response != 0) {
        outcome = common::Result<std::vector<std::string>>(
            common::fail("choose a file", "the desktop portal's file chooser failed"));
      } else {
        std::string list;
        for (const auto& uri : response_uris(&iter)) list += uri + "\n";
        outcome = checked_paths(paths_from_uri_list(list));
      }
      break;
    }
  }
  close_bus(conn);
  if (!outcome) {
    // The request had been accepted by then, so this is an error and not a missing value: zenity
    // must not open a second dialog.
    outcome = common::Result<std::vector<std::string>>(
        common::fail("choose a file", "the session bus closed before the portal answered"));
  }
  return outcome;
}

// ---- zenity ----

Outcome zenity_dialog(std::vector<std::string> arguments) {
  common::SpawnOptions options;
  options.argv = {"zenity", "--file-selection"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.err = common::Stdio::Null;
  auto run = common::run_process(options);
  // The process could not be run, for instance because zenity is not installed. That makes this
  // dialog unavailable rather than failed.
  if (!run) {
    common::log_debug(kFileDialogsLog, "{}", run.error().message());
    return std::nullopt;
  }
  // 1 is the user's cancel; 5 a time-out zenity was not given; anything else failed.
  if (run->status.code == 1 && run->status.signal == 0) {
    return common::Result<std::vector<std::string>>(std::vector<std::string>{});
  }
  if (!run->status.success()) {
    return common::Result<std::vector<std::string>>(common::fail(
        "choose a file", fmt::format("zenity ended with status {}", run->status.code)));
  }
  std::vector<std::string> paths;
  std::string_view rest = run->out;
  while (!rest.empty()) {
    // Splits the output at newlines and drops empty lines, so "/a\n/b\n" gives two paths. A last
    // line without a newline is still taken, because substr with npos runs to the end.
    auto end = rest.find('\n');
    if (auto line = rest.substr(0, end); !line.empty()) paths.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return checked_paths(std::move(paths));
}

common::Result<std::vector<std::string>> no_dialog() {
  return common::fail("choose a file",
                      "no file dialog is available: install xdg-desktop-portal or zenity");
}

}  // namespace

// These names are shown to the user as part of the filter's description.
std::string_view file_type_name(FileType type) {
  switch (type) {
    case FileType::Image:
      return "Image";
    case FileType::Yaml:
      return "Yaml";
    case FileType::Markdown:
      return "Markdown";
  }
  return "";
}

// The spans point to constants that live as long as the program, so callers may keep them.
std::span<const std::string_view> file_type_extensions(FileType type) {
  switch (type) {
    case FileType::Image:
      return kImageExtensions;
    case FileType::Yaml:
      return kYamlExtensions;
    case FileType::Markdown:
      return kMarkdownExtensions;
  }
  return {};
}

std::string filter_description(std::span<const FileType> types) {
  std::string out;
  for (auto type : types) {
    if (!out.empty()) out += ", ";
    out += file_type_name(type);
  }
  return out;
}

// Keeps the order of the types and does not remove repeats: a type given twice lists its
// extensions twice.
std::vector<std::string> filter_extensions(std::span<const FileType> types) {
  std::vector<std::string> out;
  for (auto type : types) {
    for (auto ext : file_type_extensions(type)) out.emplace_back(ext);
  }
  return out;
}

// Quotes a path for error messages even when it is not valid UTF-8. The bytes a, 0xFF, b come out
// as "a\xffb", and quotes and backslashes get a backslash in front.
std::string path_debug_text(std::string_view path) {
  std::string out = "\"";
  for (std::size_t i = 0; i < path.size();) {
    // Whole UTF-8 sequences stay as they are; stray bytes are written in hex.
    std::size_t length = 1;
    // The lead byte gives the expected length of the sequence. A continuation byte such as 0x80
    // keeps length 1, fails the check below and is written in hex.
    auto lead = static_cast<unsigned char>(path[i]);
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    if (lead >= 0x80 &&
        (i + length > path.size() || !common::is_valid_utf8(path.substr(i, length)))) {
      out += fmt::format("\\x{:02x}", lead);
      // Moves one byte, not the whole expected length, so valid text right after a broken sequence
      // is still shown as it is.
      ++i;
      continue;
    }
    if (path[i] == '"' || path[i] == '\\') out += '\\';
    out.append(path.substr(i, length));
    i += length;
  }
  return out + "\"";
}

common::Result<std::vector<std::string>> run_file_picker(const FilePickerOptions& options,
                                                         std::uint64_t parent) {
  auto extensions = filter_extensions(options.file_types);
  const char* title = options.choose_folders ? kFolderTitle : kOpenTitle;
  auto portal = portal_dialog("OpenFile", title, parent, [&](DBusMessageIter* dict) {
    // libdbus reads a boolean through a pointer to dbus_bool_t, which is wider than bool, so these
    // must not become plain bool variables.
    dbus_bool_t yes = TRUE;
    // Folder choice overrides allow_several: one folder is asked for, whatever the caller set.
    dbus_bool_t several = options.allow_several && !options.choose_folders;
    if (options.choose_folders) append_entry(dict, "directory", DBUS_TYPE_BOOLEAN, "b", &yes);
    append_entry(dict, "multiple", DBUS_TYPE_BOOLEAN, "b", &several);
    if (!options.choose_folders && !extensions.empty()) append_filter(dict, options.file_types);
  });
  // A cancel or an error from the portal ends here too; zenity is tried only when the portal gave
  // no outcome at all.
  if (portal) return *portal;
  std::vector<std::string> arguments{std::string("--title=") + title};
  if (options.choose_folders) {
    arguments.emplace_back("--directory");
  } else {
    if (options.allow_several) {
      arguments.emplace_back("--multiple");
      // zenity_dialog splits the output at newlines, so the separator between several files has to
      // be one.
      arguments.emplace_back("--separator=\n");
    }
    if (!extensions.empty()) {
      // For the Image type this makes "--file-filter=Image | *.png *.jpg *.jpeg": the name, a bar,
      // then the patterns.
      std::string filter = "--file-filter=" + filter_description(options.file_types) + " |";
      for (const auto& ext : extensions) filter += " *." + ext;
      arguments.push_back(std::move(filter));
    }
  }
  if (auto zenity = zenity_dialog(std::move(arguments))) {
    // A folder dialog gives one folder at most, whatever the dialog returned.
    if (*zenity && options.choose_folders && (*zenity)->size() > 1) (*zenity)->resize(1);
    return *zenity;
  }
  return no_dialog();
}

common::Result<std::optional<std::string>> run_save_picker(const SavePickerOptions& options,
                                                           std::uint64_t parent) {
  // Reduces a list of paths to the single answer of a save dialog: an error is passed on, an empty
  // list becomes nullopt for a cancel, and otherwise the first path counts.
  auto single = [](common::Result<std::vector<std::string>> chosen)
      -> common::Result<std::optional<std::string>> {
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->empty()) return std::nullopt;
    return chosen->front();
  };
  auto portal = portal_dialog("SaveFile", kSaveTitle, parent, [&](DBusMessageIter* dict) {
    if (options.file_name) {
      // append_entry needs the address of a pointer variable, hence this local.
      const char* name = options.file_name->c_str();
      append_entry(dict, "current_name", DBUS_TYPE_STRING, "s", &name);
    }
    if (options.folder) append_folder(dict, *options.folder);
  });
  if (portal) return single(std::move(*portal));
  std::vector<std::string> arguments{std::string("--title=") + kSaveTitle, "--save",
                                     "--confirm-overwrite"};
  if (options.folder || options.file_name) {
    std::filesystem::path start = options.folder.value_or("");
    // Joining follows std::filesystem: "/a" and "b.txt" give "/a/b.txt", while an absolute file
    // name replaces the folder.
    start /= options.file_name.value_or("");
    // A folder alone keeps its closing slash, so zenity opens it rather than naming it.
    std::string text = start.string();
    if (!options.file_name && !text.ends_with('/')) text += '/';
    arguments.push_back("--filename=" + text);
  }
  if (auto zenity = zenity_dialog(std::move(arguments))) return single(std::move(*zenity));
  return single(no_dialog());
}

}  // namespace pembraui::platform
