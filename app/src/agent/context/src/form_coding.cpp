/*
 * Decodes form-encoded text, then repairs the UTF-8, since percent escapes can produce any byte.
 */
#include "kelmora/agent/context/form_coding.hpp"

#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::context {

std::string form_decode(std::string_view text) {
  return kelmora_common::utf8_lossy(
      kelmora_common::percent_decode(text, kelmora_common::PlusMeans::Space));
}

}  // namespace kelmora::agent::context
