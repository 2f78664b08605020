#pragma once

namespace kelmora::theme::detail {

// Whether the process-wide catalogue has been built yet.
bool theme_list_is_built();

}  // namespace kelmora::theme::detail
