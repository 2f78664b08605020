#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora_index {

inline constexpr std::size_t kEmbeddingDim = 384;
inline constexpr std::string_view kQueryPrefix =
    "Represent this sentence for searching relevant passages: ";

using Vector = std::vector<float>;

// Turns texts into unit vectors. Built once and shared read-only: every method may
// be called from several threads at once.
class Embedder {
 public:
  virtual ~Embedder() = default;

  // One vector per text, in order; texts are embedded unchanged.
  virtual kelmora_common::Result<std::vector<Vector>> embed_documents(
      std::span<const std::string> texts) const = 0;

  // The text with the retrieval prefix, as one vector.
  kelmora_common::Result<Vector> embed_query(std::string_view text) const;
};

// A file the model needs, with the SHA-256 it must have.
struct ModelFile {
  std::string name;  // relative to the model folder and to the source address
  std::string sha256;
};

struct ModelSpec {
  std::string name;              // folder under the models folder
  std::string source_url;        // files are fetched from <source_url>/<file name>
  std::vector<ModelFile> files;  // onnx/model.onnx and tokenizer.json at least
  std::string graph_file = "onnx/model.onnx";
  std::string tokenizer_file = "tokenizer.json";
  std::size_t max_tokens = 256;
};

// The default model: bge-small-en-v1.5, 384 dimensions.
ModelSpec default_model_spec();

struct EmbedderOptions {
  std::filesystem::path models_dir;  // empty: models_dir()
  // Where the runtime archive is downloaded from: <host>/microsoft/onnxruntime/...
  std::string runtime_release_host = "https://github.com";
  // Digest of the downloaded archive; empty when none is recorded, then the digest of
  // the unpacked library alone decides.
  std::string runtime_archive_sha256;
  ModelSpec model = default_model_spec();
  std::size_t batch_size = 64;
};

// kelmora/models in the roaming folder.
std::filesystem::path models_dir();

// The ONNX Runtime library this build accepts, and its SHA-256 digest.
inline constexpr std::string_view kOrtVersion = "1.20.1";
inline constexpr std::string_view kOrtLibraryName = "libonnxruntime.so.1.20.1";
inline constexpr std::string_view kOrtLibrarySha256 =
    "b7ccdd4204a273d0f2812958c7b074f3632d1de3ab91252a8791fe6da7046d19";

// Finds a checked ONNX Runtime library (ORT_DYLIB_PATH, beside the program, the models
// folder, the system library folders) or downloads and installs one.
kelmora_common::Result<std::filesystem::path> provision_onnx_runtime(
    const EmbedderOptions& options);

// Fetches the model's files that are missing into the models folder and checks every
// file against its recorded digest.
kelmora_common::Result<std::filesystem::path> provision_model(const EmbedderOptions& options);

// Provisions the runtime and the model and loads both (CPU execution only).
kelmora_common::Result<std::shared_ptr<Embedder>> create_onnx_embedder(
    const EmbedderOptions& options = {});

}  // namespace kelmora_index
