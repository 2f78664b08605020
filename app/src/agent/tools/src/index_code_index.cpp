/*
 * Adapts the index manager to the CodeIndex interface, keeping no state of its own and turning the
 * manager's hits into IndexChunk values.
 */
#include "kelmora/agent/tools/index_code_index.hpp"

#include "kelmora_index/manager.hpp"

namespace kelmora::agent::tools {

namespace {

class IndexManagerCodeIndex final : public CodeIndex {
 public:
  bool is_ready() override { return kelmora_index::index_manager().is_ready(); }
  std::vector<IndexChunk> query(const std::filesystem::path& root, std::string_view text,
                                std::size_t k) override {
    std::vector<IndexChunk> chunks;
    for (auto& hit : kelmora_index::index_manager().query(root, text, k)) {
      // Filled by position, so the order must follow IndexChunk's members. The hit's strings are
      // moved from and must not be read afterwards.
      chunks.push_back(
          {std::move(hit.path), std::move(hit.text), hit.byte_start, hit.byte_end, hit.score});
    }
    return chunks;
  }
};

}  // namespace

std::shared_ptr<CodeIndex> index_manager_code_index() {
  return std::make_shared<IndexManagerCodeIndex>();
}

}  // namespace kelmora::agent::tools
