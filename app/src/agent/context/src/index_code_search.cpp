/*
 * Adapts the shared index manager to the CodeSearch interface, so that callers such as
 * build_context depend only on that interface.
 */
#include "kelmora/agent/context/index_code_search.hpp"

#include "kelmora_index/manager.hpp"

namespace kelmora::agent::context {

namespace {

class IndexManagerCodeSearch final : public CodeSearch {
 public:
  // Asked anew on each call, so an index that becomes ready later is noticed.
  bool is_ready() const override { return kelmora_index::index_manager().is_ready(); }
  std::vector<IndexHit> query(const std::filesystem::path& dir, std::string_view text,
                              std::size_t top_k) override {
    std::vector<IndexHit> hits;
    // Bound by non-const reference so the strings can be moved out of the hits.
    for (auto& hit : kelmora_index::index_manager().query(dir, text, top_k)) {
      hits.push_back({std::move(hit.path), std::move(hit.text)});
    }
    return hits;
  }
};

}  // namespace

std::unique_ptr<CodeSearch> index_manager_code_search() {
  return std::make_unique<IndexManagerCodeSearch>();
}

}  // namespace kelmora::agent::context
