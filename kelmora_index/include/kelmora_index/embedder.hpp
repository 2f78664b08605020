#pragma once

#include <cstddef>
#include <cstdint>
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

// A file the model needs and how it is checked before it is used. A file with a
// digest must have it (and its size, when one is recorded); a file without a published
// digest is small JSON: it must stay under `max_size` and parse as the tokenizer needs.
struct ModelFile {
  std::string name;            // relative to the model folder and to the source address
  std::string sha256;          // empty: no published digest
  std::uint64_t size = 0;      // the published size in bytes; 0 when none is recorded
  std::uint64_t max_size = 0;  // the most a download may bring; 0: `size`, else no cap
  bool json = false;           // parsed as a JSON object of the tokenizer's settings
};

struct ModelSpec {
  std::string name;              // folder under the models folder
  std::string source_url;        // files are fetched from <source_url>/<file name>
  std::vector<ModelFile> files;  // onnx/model.onnx and tokenizer.json at least
  std::string graph_file = "onnx/model.onnx";
  std::string tokenizer_file = "tokenizer.json";
  std::size_t max_tokens = 256;
};

// The model hub revision every address of the default model names, so the files never
// change under a recorded digest.
inline constexpr std::string_view kDefaultModelRevision =
    "5c38ec7c405ec4b44b94cc5a9bb96e735b38267a";
inline constexpr std::uint64_t kSmallJsonCap = 64 * 1024;

// The default model: bge-small-en-v1.5, 384 dimensions.
ModelSpec default_model_spec();

struct EmbedderOptions {
  std::filesystem::path models_dir;  // empty: models_dir()
  // Where the runtime archive is downloaded from: <host>/microsoft/onnxruntime/...
  std::string runtime_release_host = "https://github.com";
  // Digest of the downloaded archive; empty when none is recorded, then the digest of
  // the unpacked library alone decides.
  std::string runtime_archive_sha256;
  // Where the install keeps its ONNX Runtime; empty: the folder the install script fills.
  std::filesystem::path install_runtime_dir;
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

// Finds a checked ONNX Runtime library (ORT_DYLIB_PATH, beside the program, the install's
// folder, the models folder, the system library folders) and only when none of them
// has one downloads and installs it.
kelmora_common::Result<std::filesystem::path> provision_onnx_runtime(
    const EmbedderOptions& options);

// Checks one model file as `file` says; the error names what differs.
kelmora_common::Result<void> check_model_file(const std::filesystem::path& path,
                                              const ModelFile& file);

// The digests of a "sha256sum" listing (digest, two spaces, file name per line) in place
// of the recorded ones, for the files it names; their sizes are then not known. The
// program takes such a listing from KELMORA_EMBED_MODEL_DIGESTS, which its tests use to
// run a small generated model through the same checks.
kelmora_common::Result<ModelSpec> with_listed_digests(ModelSpec spec,
                                                      const std::filesystem::path& listing);

// Uses the model's files already in the models folder that pass their checks, without
// any download; fetches the others to a temporary name and moves each into place only
// once it passes.
kelmora_common::Result<std::filesystem::path> provision_model(const EmbedderOptions& options);

// Provisions the runtime and the model and loads both (CPU execution only).
kelmora_common::Result<std::shared_ptr<Embedder>> create_onnx_embedder(
    const EmbedderOptions& options = {});

}  // namespace kelmora_index
