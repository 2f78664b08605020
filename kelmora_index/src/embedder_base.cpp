#include "kelmora_common/paths.hpp"
#include "kelmora_index/embedder.hpp"

namespace kelmora_index {

kelmora_common::Result<Vector> Embedder::embed_query(std::string_view text) const {
  std::string prefixed = std::string(kQueryPrefix) + std::string(text);
  auto vectors = embed_documents(std::span<const std::string>(&prefixed, 1));
  if (!vectors) return std::unexpected(vectors.error());
  if (vectors->empty()) {
    return std::unexpected(kelmora_common::Error("embedder returned no vector for query"));
  }
  return std::move(vectors->front());
}

ModelSpec default_model_spec() {
  ModelSpec spec;
  spec.name = "bge-small-en-v1.5";
  spec.source_url = "https://huggingface.co/BAAI/bge-small-en-v1.5/resolve/main";
  // Digests are recorded as the files are pinned for release; a file without a
  // recorded digest is never loaded.
  spec.files = {{"onnx/model.onnx", ""},
                {"tokenizer.json", ""},
                {"config.json", ""},
                {"special_tokens_map.json", ""},
                {"tokenizer_config.json", ""}};
  return spec;
}

std::filesystem::path models_dir() {
  return kelmora_common::paths::roaming_dir() / "models";
}

}  // namespace kelmora_index
