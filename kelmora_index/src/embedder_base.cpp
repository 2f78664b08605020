/*
 * Wraps a query for the virtual embed_documents and describes the default model's files and
 * folder, none of which needs the model to be loaded.
 */
#include "kelmora_common/paths.hpp"
#include "kelmora_index/embedder.hpp"

namespace kelmora_index {

kelmora_common::Result<Vector> Embedder::embed_query(std::string_view text) const {
  std::string prefixed = std::string(kQueryPrefix) + std::string(text);
  // The span views the local string, which outlives this call; a query is a batch of one on the
  // document path.
  auto vectors = embed_documents(std::span<const std::string>(&prefixed, 1));
  if (!vectors) return std::unexpected(vectors.error());
  // An implementation may succeed with no vectors, and front() on an empty vector is undefined.
  if (vectors->empty()) {
    return std::unexpected(kelmora_common::Error("embedder returned no vector for query"));
  }
  return std::move(vectors->front());
}

ModelSpec default_model_spec() {
  ModelSpec spec;
  spec.name = "bge-small-en-v1.5";
  // No trailing slash, as the file name is joined with one. The sizes and digests below belong to
  // this revision, so changing it means replacing them too.
  spec.source_url =
      "https://huggingface.co/BAAI/bge-small-en-v1.5/resolve/" + std::string(kDefaultModelRevision);
  // The published sizes and digests of that revision; the two small settings files have
  // none published and are checked by size and content.
  spec.files = {
      {"onnx/model.onnx", "828e1496d7fabb79cfa4dcd84fa38625c0d3d21da474a00f08db0f559940cf35",
       133093490, 0, false},
      {"tokenizer.json", "d241a60d5e8f04cc1b2b3e9ef7a4921b27bf526d9f6050ab90f9267a1f9e5c66", 711396,
       0, false},
      {"config.json", "094f8e891b932f2000c92cfc663bac4c62069f5d8af5b5278c4306aef3084750", 743, 0,
       false},
      {"special_tokens_map.json", "", 0, kSmallJsonCap, true},
      {"tokenizer_config.json", "", 0, kSmallJsonCap, true},
  };
  return spec;
}

std::filesystem::path models_dir() {
  return kelmora_common::paths::roaming_dir() / "models";
}

}  // namespace kelmora_index
