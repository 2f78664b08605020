#include "kelmora/agent/controller/routines.hpp"

#include <array>
#include <ctime>
#include <optional>

#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::controller {

std::string allowance_reset_line(std::string_view label, std::int64_t resets_at_unix_s) {
  std::string line(label);
  if (resets_at_unix_s <= 0) return line;
  line += "  \u00b7  resets ";
  // Month names are written out so the text never depends on the process locale.
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto seconds = static_cast<std::time_t>(resets_at_unix_s);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr || local.tm_mon < 0 || local.tm_mon > 11) {
    return line;
  }
  int hour = local.tm_hour % 12;
  if (hour == 0) hour = 12;
  line += kMonths[static_cast<std::size_t>(local.tm_mon)];
  line += ' ' + std::to_string(local.tm_mday) + ", " + std::to_string(hour) + ':';
  if (local.tm_min < 10) line += '0';
  line += std::to_string(local.tm_min);
  line += local.tm_hour < 12 ? " AM" : " PM";
  return line;
}

namespace {

// The last component of a path, or none when it ends in ".." or is a root or empty
// (a trailing "/" or "/." does not count as a component).
std::optional<std::string_view> last_component(std::string_view path) {
  for (;;) {
    if (path.ends_with('/')) {
      path.remove_suffix(1);
    } else if (path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::vector<std::string> staged_file_summaries(const std::vector<StagedFile>& files,
                                               std::size_t limit) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < files.size() && i < limit; ++i) {
    const std::string& native = files[i].path.native();
    auto last = last_component(native);
    std::string name = kelmora_common::utf8_lossy(last ? *last : std::string_view(native));
    out.push_back(name + " (+" + std::to_string(files[i].added) + "/-" +
                  std::to_string(files[i].removed) + ")");
  }
  return out;
}

}  // namespace kelmora::agent::controller
