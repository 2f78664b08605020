/*
 * Finds or downloads an ONNX Runtime library and a model's files, checks them, and builds an
 * embedder that turns texts into normalized vectors. `create_onnx_embedder` sets the order:
 * library file, provider choice, model files, tokenizer, loading the library, and last the
 * session. Files are checked on disk before they are used, and a failed step ends the setup with
 * its error. Loaded runtimes sit in a process-wide map guarded by a mutex, so embedders made from
 * the same library path share one environment. After a successful `open`, texts are tokenized,
 * padded into batches, run through the session and normalized row by row.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_index/embedder.hpp"
#include "ort_api.hpp"
#include "sha256.hpp"
#include "text.hpp"
#include "tokenizer.hpp"

namespace kelmora_index {
namespace fs = std::filesystem;
using kelmora_common::Error;
using kelmora_common::Result;

namespace {

constexpr std::string_view kOnnxEmbedderLog = "kelmora_index::embedder";

// The release archive's name without its extension. `download_runtime` also relies on it being the
// top folder inside the archive, so the two must stay equal.
std::string archive_stem() {
  return "onnxruntime-linux-x64-" + std::string(kOrtVersion);
}

// Read in pieces: the model graph alone is over a hundred megabytes.
Result<std::string> file_sha256(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return kelmora_common::fail("read " + file.string(), "cannot open");
  Sha256 digest;
  std::string buffer(1 << 16, '\0');
  while (in) {
    // The last read usually comes up short and sets the fail bit, which ends the loop, so `gcount`
    // and not the buffer size says how much to hash. A file of 100,000 bytes is hashed as 65,536
    // and then 34,464. Reaching the end does not set the bad bit, which is why only that bit is
    // tested afterwards.
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) return kelmora_common::fail("read " + file.string(), "read error");
  return digest.hex();
}

// Loading a library runs its code, so only a file with the recorded digest is loaded.
Result<void> check_library(const fs::path& file) {
  auto digest = file_sha256(file);
  if (!digest) return std::unexpected(digest.error().context("check " + file.string()));
  if (*digest != kOrtLibrarySha256) {
    return kelmora_common::fail(
        "check " + file.string(),
        "checksum mismatch: expected " + std::string(kOrtLibrarySha256) + ", got " + *digest);
  }
  return {};
}

// The overload with an error code does not throw on file system errors; a path that cannot be
// examined counts as absent, and the search moves on to the next place.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Resolves the running program through procfs, so the folder does not depend on the working
// directory or on how the program was started. On failure the caller just has one candidate folder
// fewer.
std::optional<fs::path> program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

// Keeps two failures apart by their wording: a tool that could not be started gives "could not run
// ...", while one that ran and exited badly gives `failure` with its exit code in brackets.
// `download` looks at that prefix, so changing either text changes its messages too.
Result<void> run_tool(std::vector<std::string> argv, std::string_view name,
                      std::string_view failure) {
  kelmora_common::SpawnOptions options;
  options.argv = std::move(argv);
  options.out = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Pipe;
  auto out = kelmora_common::run_process(options);
  if (!out) {
    return std::unexpected(
        Error("could not run " + std::string(name) + ": " + out.error().message()));
  }
  if (!out->status.success()) {
    return std::unexpected(
        Error(std::string(failure) + " (" + std::to_string(out->status.code) + ")"));
  }
  return {};
}

// `max_bytes` (0: none) stops a server from filling the disk with a wrong file.
Result<void> download(const std::string& url, const fs::path& to, std::uint64_t max_bytes = 0) {
  std::error_code ec;
  std::vector<std::string> argv = {"curl", "-fsSL", "--retry", "3", "--max-time", "600"};
  if (max_bytes != 0) {
    argv.push_back("--max-filesize");
    argv.push_back(std::to_string(max_bytes));
  }
  argv.insert(argv.end(), {"-o", to.string(), url});
  auto r = run_tool(std::move(argv), "curl", "download failed");
  if (!r) {
    // With `-o`, curl may leave part of a file behind when it fails, so it is removed; if there is
    // nothing to remove, the error code is ignored. The address is added only when curl actually
    // ran: an HTTP error makes `-f` exit with 22, which reads "download failed (22) from" and the
    // address.
    fs::remove(to, ec);
    if (r.error().message().starts_with("download failed")) {
      return std::unexpected(Error(r.error().message() + " from " + url));
    }
  }
  return r;
}

Result<void> move_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // A rename cannot cross file systems, so a copy stands in for it, replacing any file already
  // there. In that case the source stays behind and the caller has to clear it away;
  // `download_runtime` does so by removing the unpacked folder.
  fs::rename(from, to, ec);
  if (!ec) return {};
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return kelmora_common::fail("install " + to.string(), ec.message());
  return {};
}

Result<fs::path> download_runtime(const EmbedderOptions& options, const fs::path& dir) {
  const std::string stem = archive_stem();
  const std::string url = options.runtime_release_host +
                          "/microsoft/onnxruntime/releases/download/v" + std::string(kOrtVersion) +
                          "/" + stem + ".tgz";
  const fs::path partial = dir / (stem + ".tgz.partial");
  kelmora_common::log_info(kOnnxEmbedderLog, "[index] downloading ONNX Runtime {} — one-time, ~{}",
                           kOrtVersion, "8 MB");
  if (auto r = download(url, partial); !r) return std::unexpected(r.error());
  std::error_code ec;
  // The archive digest is optional and gives an early stop before unpacking. When it is empty, the
  // check of the unpacked library further down still decides whether anything is installed.
  if (!options.runtime_archive_sha256.empty()) {
    auto digest = file_sha256(partial);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != options.runtime_archive_sha256) {
      fs::remove(partial, ec);
      return std::unexpected(Error("checksum mismatch for " + url + ": expected " +
                                   options.runtime_archive_sha256 + ", got " + *digest));
    }
  }
  // Only this one member is named to tar, so the rest of the archive is not unpacked. It lands
  // under `dir` with its inner folders, as `stem`/lib/ and the library name, and is moved up into
  // `dir` afterwards.
  const std::string member = stem + "/lib/" + std::string(kOrtLibraryName);
  auto extracted = run_tool({"tar", "-xf", partial.string(), "-C", dir.string(), member}, "tar",
                            "extract failed");
  fs::remove(partial, ec);
  if (!extracted) return std::unexpected(extracted.error());
  const fs::path unpacked = dir / member;
  const fs::path installed = dir / std::string(kOrtLibraryName);
  // The unpacked library is checked before it takes its place, so a bad archive never
  // leaves a loadable library behind.
  std::error_code link_ec;
  // Hashing would follow a link and read its target, whereas a rename moves the link itself.
  // Refusing links first ensures that the file that was hashed is the one that gets installed.
  auto checked = fs::is_symlink(unpacked, link_ec)
                     ? kelmora_common::Result<void>(std::unexpected(
                           Error("install " + unpacked.string(), "the archive member is a link")))
                     : check_library(unpacked);
  if (checked) checked = move_or_copy(unpacked, installed);
  // Runs whether or not the check and the move worked, so no unpacked folder stays behind; the
  // outcome kept in `checked` is reported only after this.
  fs::remove_all(dir / stem, ec);
  if (!checked) return std::unexpected(checked.error());
  kelmora_common::log_info(kOnnxEmbedderLog, "[index] ONNX Runtime installed at {}",
                           installed.string());
  return installed;
}

// A loaded runtime; libraries are never unloaded.
struct Runtime {
  ort::Api api;
  ort::Env* env = nullptr;
};

std::mutex g_runtime_mutex;
// Keyed by the library path as given. Entries are never erased, and each runtime has its own heap
// allocation, so the raw pointers handed out by `load_runtime` stay valid while the map grows.
std::map<fs::path, std::unique_ptr<Runtime>> g_runtimes;

// Takes a non-null status and ends its life: the text belongs to the status, so it is copied into
// a string before the release. The caller must not touch the status afterwards. It is also called
// just to free a status whose message is not needed.
std::string take_status(const ort::Api& api, ort::Status* status) {
  std::string message = api.get<ort::GetErrorMessageFn>(ort::GetErrorMessage)(status);
  api.get<ort::ReleaseFn<ort::Status>>(ort::ReleaseStatus)(status);
  return message;
}

Result<Runtime*> load_runtime(const fs::path& library) {
  // Held for the whole load, not just the lookup, so two threads asking for the same library
  // cannot both create an environment. Only a complete success is stored; after a failure the next
  // call tries again from the start.
  std::lock_guard lock(g_runtime_mutex);
  if (auto it = g_runtimes.find(library); it != g_runtimes.end()) return it->second.get();
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return kelmora_common::fail("load " + library.string(), ::dlerror());
  auto get_base = reinterpret_cast<ort::GetApiBaseFn>(::dlsym(handle, "OrtGetApiBase"));
  if (!get_base) return kelmora_common::fail("load " + library.string(), "no OrtGetApiBase");
  const ort::ApiBase* base = get_base();
  std::string version = base->GetVersionString();
  // The version must match exactly before the function table is requested, because entries are
  // then fetched by slot number and cast to function types, with no compiler check that they fit.
  if (version != kOrtVersion) {
    return kelmora_common::fail("load " + library.string(),
                                "version " + version + ", want " + std::string(kOrtVersion));
  }
  const void* table = base->GetApi(ort::kApiVersion);
  if (!table) return kelmora_common::fail("load " + library.string(), "API version refused");
  ort::Api api(table);
  // A round trip through a status proves the table is laid out as we address it.
  ort::Status* probe = api.get<ort::CreateStatusFn>(ort::CreateStatus)(2, "kelmora probe");
  int code = api.get<ort::GetErrorCodeFn>(ort::GetErrorCode)(probe);
  if (take_status(api, probe) != "kelmora probe" || code != 2) {
    return kelmora_common::fail("load " + library.string(), "unexpected API table");
  }
  auto runtime = std::make_unique<Runtime>(Runtime{api, nullptr});
  if (ort::Status* s = api.get<ort::CreateEnvFn>(ort::CreateEnv)(ort::kLoggingLevelError, "kelmora",
                                                                 &runtime->env)) {
    return kelmora_common::fail("create ONNX Runtime environment", take_status(api, s));
  }
  // The environment lives as long as the library, which is never unloaded.
  Runtime* loaded = runtime.get();
  g_runtimes[library] = std::move(runtime);
  return loaded;
}

// Holds one session and the tensors' memory description for a shared runtime it does not own.
// `open` must succeed before `embed_documents` is called, as it sets the session and the input and
// output names that `run` uses. Embedding changes none of the members.
class OnnxEmbedder final : public Embedder {
 public:
  OnnxEmbedder(Runtime* runtime, WordPieceTokenizer tokenizer, std::size_t max_tokens,
               std::size_t batch)
      : rt_(runtime), tokenizer_(std::move(tokenizer)), max_tokens_(max_tokens), batch_(batch) {}

  ~OnnxEmbedder() override {
    // Either handle may still be null when `open` stopped early, so each is tested on its own.
    if (session_) rt_->api.get<ort::ReleaseFn<ort::Session>>(ort::ReleaseSession)(session_);
    if (memory_) rt_->api.get<ort::ReleaseFn<ort::MemoryInfo>>(ort::ReleaseMemoryInfo)(memory_);
  }

  Result<void> open(const fs::path& graph) {
    const ort::Api& api = rt_->api;
    ort::SessionOptions* so = nullptr;
    if (auto s = api.get<ort::CreateSessionOptionsFn>(ort::CreateSessionOptions)(&so)) {
      return kelmora_common::fail("create session options", take_status(api, s));
    }
    api.get<ort::SetGraphOptimizationLevelFn>(ort::SetSessionGraphOptimizationLevel)(
        so, ort::kGraphOptimizationAll);
    ort::Status* s =
        api.get<ort::CreateSessionFn>(ort::CreateSession)(rt_->env, graph.c_str(), so, &session_);
    // The options are needed only while the session is being created, so they are released before
    // the status is looked at; that way the error return does not leak them.
    api.get<ort::ReleaseFn<ort::SessionOptions>>(ort::ReleaseSessionOptions)(so);
    if (s) return kelmora_common::fail("load model " + graph.string(), take_status(api, s));
    if (auto st = api.get<ort::CreateCpuMemoryInfoFn>(ort::CreateCpuMemoryInfo)(
            ort::kArenaAllocator, ort::kMemTypeDefault, &memory_)) {
      return kelmora_common::fail("create memory info", take_status(api, st));
    }
    ort::Allocator* allocator = nullptr;
    api.get<ort::GetAllocatorWithDefaultOptionsFn>(ort::GetAllocatorWithDefaultOptions)(&allocator);
    // Reads the input names or the output names, depending on the slots passed in. Each name is
    // allocated by the runtime, so it is copied and then freed through the same allocator. If the
    // count cannot be read, `n` stays 0 and the list is empty; a name that cannot be read is
    // skipped. Errors are released here, not returned.
    auto names = [&](ort::Slot count_slot, ort::Slot name_slot) {
      std::vector<std::string> out;
      std::size_t n = 0;
      if (auto e = api.get<ort::SessionGetCountFn>(count_slot)(session_, &n)) take_status(api, e);
      for (std::size_t i = 0; i < n; ++i) {
        char* name = nullptr;
        if (auto e = api.get<ort::SessionGetNameFn>(name_slot)(session_, i, allocator, &name)) {
          take_status(api, e);
          continue;
        }
        out.emplace_back(name);
        api.get<ort::AllocatorFreeFn>(ort::AllocatorFree)(allocator, name);
      }
      return out;
    };
    inputs_ = names(ort::SessionGetInputCount, ort::SessionGetInputName);
    auto outputs = names(ort::SessionGetOutputCount, ort::SessionGetOutputName);
    if (outputs.empty()) return kelmora_common::fail("load model", "the model has no output");
    // Only the first output is requested in `run`, even if the model offers more.
    output_ = outputs.front();
    // `run` treats any name other than the first two as token types, so this check is what makes
    // that last case correct. A new kind of input needs a change in both places.
    for (const auto& name : inputs_) {
      if (name != "input_ids" && name != "attention_mask" && name != "token_type_ids") {
        return kelmora_common::fail("load model", "unexpected model input " + name);
      }
    }
    return {};
  }

  Result<std::vector<Vector>> embed_documents(std::span<const std::string> texts) const override {
    std::vector<Vector> out;
    out.reserve(texts.size());
    // Keeps the order of the texts, so result i belongs to text i. With a batch of 32, 70 texts
    // run as 32, 32 and 6. No texts means no run and an empty result, and one failed batch
    // discards the whole call. `batch_` must not be zero, or `start` would never advance.
    for (std::size_t start = 0; start < texts.size(); start += batch_) {
      auto part = run(texts.subspan(start, std::min(batch_, texts.size() - start)));
      if (!part) return std::unexpected(part.error());
      for (auto& v : *part) out.push_back(std::move(v));
    }
    return out;
  }

 private:
  // Encodes one batch, pads it to its longest text and runs it as a single rows-by-width tensor
  // per model input. Padding to the batch's own width rather than to `max_tokens_` keeps batches
  // of short texts small.
  Result<std::vector<Vector>> run(std::span<const std::string> texts) const {
    const ort::Api& api = rt_->api;
    std::vector<Encoding> encodings;
    std::size_t width = 0;
    for (const auto& text : texts) {
      encodings.push_back(tokenizer_.encode(text, max_tokens_));
      width = std::max(width, encodings.back().ids.size());
    }
    const std::size_t rows = texts.size();
    // Starting from pad ids and a zero mask means only real tokens need copying. For texts of 5
    // and 3 tokens the width is 5: the second row fills positions 5 to 7, while 8 and 9 keep the
    // pad id and mask 0, which tells the model to ignore them. Token types stay 0 because each row
    // is one text, not a pair.
    std::vector<std::int64_t> ids(rows * width, tokenizer_.pad_id()), mask(rows * width, 0),
        types(rows * width, 0);
    for (std::size_t r = 0; r < rows; ++r) {
      const Encoding& e = encodings[r];
      std::copy(e.ids.begin(), e.ids.end(), ids.begin() + static_cast<std::ptrdiff_t>(r * width));
      std::copy(e.attention.begin(), e.attention.end(),
                mask.begin() + static_cast<std::ptrdiff_t>(r * width));
    }
    const std::int64_t shape[2] = {static_cast<std::int64_t>(rows),
                                   static_cast<std::int64_t>(width)};
    std::vector<ort::Value*> values;
    std::vector<const char*> names;
    auto release_values = [&] {
      for (auto* v : values) api.get<ort::ReleaseFn<ort::Value>>(ort::ReleaseValue)(v);
    };
    for (const auto& name : inputs_) {
      std::vector<std::int64_t>& data = name == "input_ids"        ? ids
                                        : name == "attention_mask" ? mask
                                                                   : types;
      ort::Value* v = nullptr;
      // The tensor wraps the vector's memory without copying it, so `ids`, `mask` and `types` must
      // neither be resized nor go out of scope until the run is over. The name pointers likewise
      // point into `inputs_`.
      if (auto s = api.get<ort::CreateTensorWithDataFn>(ort::CreateTensorWithDataAsOrtValue)(
              memory_, data.data(), data.size() * sizeof(std::int64_t), shape, 2,
              ort::kElementInt64, &v)) {
        release_values();
        return kelmora_common::fail("embed", take_status(api, s));
      }
      values.push_back(v);
      names.push_back(name.c_str());
    }
    ort::Value* output = nullptr;
    const char* output_name = output_.c_str();
    ort::Status* s = api.get<ort::RunFn>(ort::Run)(session_, nullptr, names.data(), values.data(),
                                                   values.size(), &output_name, 1, &output);
    // Input tensors are released before the status is examined, so success and failure both free
    // them. The output is released only after `read_output` has copied the numbers out of it.
    release_values();
    if (s) return kelmora_common::fail("embed", take_status(api, s));
    auto result = read_output(output, rows);
    api.get<ort::ReleaseFn<ort::Value>>(ort::ReleaseValue)(output);
    return result;
  }

  // The first token's hidden state of each row (the model's pooled sentence
  // embedding), divided by its norm.
  Result<std::vector<Vector>> read_output(ort::Value* output, std::size_t rows) const {
    const ort::Api& api = rt_->api;
    ort::TensorTypeAndShapeInfo* info = nullptr;
    if (auto s = api.get<ort::GetTensorTypeAndShapeFn>(ort::GetTensorTypeAndShape)(output, &info)) {
      return kelmora_common::fail("embed", take_status(api, s));
    }
    std::size_t count = 0;
    api.get<ort::GetDimensionsCountFn>(ort::GetDimensionsCount)(info, &count);
    std::vector<std::int64_t> dims(count);
    api.get<ort::GetDimensionsFn>(ort::GetDimensions)(info, dims.data(), count);
    // Nothing below needs the shape object once the sizes are copied, and releasing it here covers
    // the error returns that follow.
    api.get<ort::ReleaseFn<ort::TensorTypeAndShapeInfo>>(ort::ReleaseTensorTypeAndShapeInfo)(info);
    // The number of dimensions is tested first, so `dims[0]` and `dims.back()` are not reached on
    // an empty list. The other two tests make sure the loop below stays within the data: one row
    // per text, and vectors of the expected length.
    if ((count != 2 && count != 3) || dims[0] != static_cast<std::int64_t>(rows) ||
        dims.back() != static_cast<std::int64_t>(kEmbeddingDim)) {
      return kelmora_common::fail("embed", "unexpected output shape");
    }
    void* raw = nullptr;
    if (auto s = api.get<ort::GetTensorMutableDataFn>(ort::GetTensorMutableData)(output, &raw)) {
      return kelmora_common::fail("embed", take_status(api, s));
    }
    const float* data = static_cast<const float*>(raw);
    // Distance in floats between the starts of two rows. For a shape of 4 by 7 by `kEmbeddingDim`,
    // row 2 starts at 2 * 7 * `kEmbeddingDim`, which is its first token; the other six tokens are
    // stepped over. A two-dimensional output already has one vector per row.
    const std::size_t stride =
        count == 3 ? static_cast<std::size_t>(dims[1]) * kEmbeddingDim : kEmbeddingDim;
    std::vector<Vector> out(rows, Vector(kEmbeddingDim));
    for (std::size_t r = 0; r < rows; ++r) {
      const float* row = data + r * stride;
      float norm = 0;
      for (std::size_t i = 0; i < kEmbeddingDim; ++i) norm += row[i] * row[i];
      // The tiny addend prevents a division by zero: a row of zeros stays zeros instead of turning
      // into NaN. It does not matter otherwise; a row of 3, 4 and zeros has norm 5 and becomes
      // 0.6, 0.8 and zeros.
      norm = std::sqrt(norm) + 1e-12f;
      for (std::size_t i = 0; i < kEmbeddingDim; ++i) out[r][i] = row[i] / norm;
    }
    return out;
  }

  Runtime* rt_;
  WordPieceTokenizer tokenizer_;
  std::size_t max_tokens_;
  std::size_t batch_;
  ort::Session* session_ = nullptr;
  ort::MemoryInfo* memory_ = nullptr;
  std::vector<std::string> inputs_;
  std::string output_;
};

Result<void> choose_execution_provider() {
  const char* raw = std::getenv("KELMORA_EMBED_EP");
  // An unset variable or one that is not valid UTF-8 counts as empty and takes the last branch, as
  // does any unknown word. Only ASCII letters are lowered, so "CPU" and "cpu" mean the same.
  std::string value = raw && is_valid_utf8(raw) ? raw : "";
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (value == "cpu") {
    kelmora_common::log_info(kOnnxEmbedderLog, "[index] embedding on CPU (KELMORA_EMBED_EP=cpu)");
  } else if (value == "qnn" || value == "dml" || value == "directml" || value == "coreml") {
    return kelmora_common::fail(
        "choose execution provider",
        "KELMORA_EMBED_EP=" + value + " is not available on this platform; only the CPU is");
  } else {
    kelmora_common::log_info(
        kOnnxEmbedderLog,
        "[index] embedding acceleration requested (QNN/DirectML as available; CPU fallback)");
  }
  return {};
}

}  // namespace

// Looks in a fixed order: the environment variable, the program's folder, the install folder, the
// models folder, system folders, and finally a download. The first file found decides: if its
// digest is wrong the call fails, and neither a later folder nor the download is tried. A download
// is installed into the models folder, so later calls find it there.
Result<fs::path> provision_onnx_runtime(const EmbedderOptions& options) {
  const fs::path dir = options.models_dir.empty() ? models_dir() : options.models_dir;
  if (const char* env = std::getenv("ORT_DYLIB_PATH"); env && *env && is_valid_utf8(env)) {
    fs::path lib = env;
    if (auto r = check_library(lib); !r) return std::unexpected(r.error());
    return lib;
  }
  // Whatever the program, the install or an earlier download provides is used before
  // anything is fetched.
  std::vector<fs::path> candidates;
  if (auto exe = program_dir()) candidates.push_back(*exe);
  candidates.push_back(options.install_runtime_dir.empty() ? fs::path(KELMORA_INSTALL_ORT_DIR)
                                                           : options.install_runtime_dir);
  candidates.push_back(dir);
  for (const fs::path& folder : candidates) {
    fs::path lib = folder / std::string(kOrtLibraryName);
    if (!path_exists(lib)) continue;
    kelmora_common::log_info(kOnnxEmbedderLog, "[index] using ONNX Runtime at {}", lib.string());
    if (auto r = check_library(lib); !r) return std::unexpected(r.error());
    return lib;
  }
  for (const char* folder :
       {"/usr/local/lib", "/usr/lib/x86_64-linux-gnu", "/usr/lib", "/lib/x86_64-linux-gnu"}) {
    fs::path lib = fs::path(folder) / std::string(kOrtLibraryName);
    if (!path_exists(lib)) continue;
    kelmora_common::log_info(kOnnxEmbedderLog, "[index] using the system's ONNX Runtime at {}",
                             lib.string());
    if (auto r = check_library(lib); !r) return std::unexpected(r.error());
    return lib;
  }
  // Wrapping both steps in one call gives a failure to create the folder and a failed download the
  // same warning and the same added context.
  auto provisioned = [&]() -> Result<fs::path> {
    if (auto r = kelmora_common::create_dirs(dir); !r) return std::unexpected(r.error());
    return download_runtime(options, dir);
  }();
  if (!provisioned) {
    kelmora_common::log_warn(kOnnxEmbedderLog, "[index] could not provision ONNX Runtime: {}",
                             provisioned.error().message());
    return std::unexpected(provisioned.error().context("find ONNX Runtime"));
  }
  kelmora_common::log_info(kOnnxEmbedderLog, "[index] using provisioned ONNX Runtime at {}",
                           provisioned->string());
  return provisioned;
}

namespace {

bool is_token_setting(const nlohmann::json& value) {
  // `contains` has to come before the lookup, since indexing a constant JSON object with a missing
  // key is undefined. Null is accepted as a token that is not set.
  return value.is_string() || value.is_null() ||
         (value.is_object() && value.contains("content") && value["content"].is_string());
}

// The settings the tokenizer reads from the two small files: token names as texts (or
// objects with a "content" text), lists of them, and a numeric length limit.
Result<void> check_tokenizer_settings(const fs::path& path) {
  auto bytes = kelmora_common::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  // Bytes that do not parse become a discarded value, which is not an object, so bad JSON and JSON
  // of the wrong kind end in the same error. Keys not named below pass with any value.
  auto doc = kelmora_common::parse_json_limited(*bytes).value_or(
      nlohmann::json(nlohmann::json::value_t::discarded));
  if (!doc.is_object()) return kelmora_common::fail("check " + path.string(), "not a JSON object");
  for (const auto& [key, value] : doc.items()) {
    bool ok = true;
    if (key.ends_with("_token")) {
      ok = is_token_setting(value);
    } else if (key == "additional_special_tokens") {
      ok = value.is_array() && std::all_of(value.begin(), value.end(), is_token_setting);
    } else if (key == "model_max_length") {
      ok = value.is_number();
    }
    if (!ok) return kelmora_common::fail("check " + path.string(), "unexpected value of " + key);
  }
  return {};
}

// An explicit maximum wins over the exact size; with neither set the result is 0, which `download`
// takes as no limit. A size of 500 gives 500, or 1000 if the maximum is 1000.
std::uint64_t download_cap(const ModelFile& file) {
  if (file.max_size != 0) return file.max_size;
  return file.size;
}

}  // namespace

// Used both for files already in place and for fresh downloads. The cheap size tests come before
// hashing, and a size or maximum of 0 means that test is skipped. Only a JSON file may lack a
// digest; its contents are checked in either case.
Result<void> check_model_file(const fs::path& path, const ModelFile& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return kelmora_common::fail("check " + path.string(), ec.message());
  if (file.size != 0 && size != file.size) {
    return kelmora_common::fail("check " + path.string(),
                                "size mismatch: expected " + std::to_string(file.size) +
                                    " bytes, got " + std::to_string(size));
  }
  if (file.max_size != 0 && size > file.max_size) {
    return kelmora_common::fail("check " + path.string(),
                                "larger than " + std::to_string(file.max_size) + " bytes");
  }
  if (!file.sha256.empty()) {
    auto digest = file_sha256(path);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != file.sha256) {
      return kelmora_common::fail("check " + path.string(), "checksum mismatch: expected " +
                                                                file.sha256 + ", got " + *digest);
    }
  } else if (!file.json) {
    return kelmora_common::fail("check model file " + file.name, "no digest is recorded");
  }
  if (file.json) return check_tokenizer_settings(path);
  return {};
}

// Replaces recorded digests with those from a listing of lines made of a 64-character digest, two
// spaces and a file name. Files the listing does not name keep their recorded values, and listed
// names the model does not have are ignored. If a name occurs twice, the later line wins.
Result<ModelSpec> with_listed_digests(ModelSpec spec, const fs::path& listing) {
  auto text = kelmora_common::read_file(listing);
  if (!text) return std::unexpected(text.error().context("read model digests"));
  std::map<std::string, std::string> digests;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    // A last line without a newline ends at the end of the text; `start` then moves past it and
    // the loop stops.
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const std::size_t gap = line.find("  ");
    // The first double space must sit right after 64 characters, so the name starts at 66; a line
    // of 66 characters or fewer has no name.
    if (gap != 64 || line.size() <= 66) {
      return kelmora_common::fail("read model digests " + listing.string(),
                                  "malformed line: " + std::string(line));
    }
    digests[std::string(line.substr(66))] = std::string(line.substr(0, 64));
  }
  for (ModelFile& file : spec.files) {
    auto it = digests.find(file.name);
    if (it == digests.end()) continue;
    file.sha256 = it->second;
    // The recorded size belongs to the recorded contents and would reject a file with another
    // digest, so it is switched off. `max_size` is kept.
    file.size = 0;
  }
  return spec;
}

Result<fs::path> provision_model(const EmbedderOptions& options) {
  const fs::path base = options.models_dir.empty() ? models_dir() : options.models_dir;
  const fs::path dir = base / options.model.name;
  for (const ModelFile& file : options.model.files) {
    if (file.sha256.empty() && !file.json) {
      return kelmora_common::fail("check model file " + file.name, "no digest is recorded");
    }
    const fs::path target = dir / file.name;
    if (path_exists(target)) {
      auto present = check_model_file(target, file);
      if (present) continue;
      kelmora_common::log_warn(kOnnxEmbedderLog, "[index] {} — fetching it again",
                               present.error().message());
    }
    // The parent of the target, not just `dir`, because a file name may contain a subfolder.
    if (auto r = kelmora_common::create_dirs(target.parent_path()); !r) {
      return std::unexpected(r.error());
    }
    // Fetched under another name and moved into place only once it passes, so the
    // model folder never holds a file that was not checked.
    fs::path partial = target;
    // Appends to the file name itself, whereas `/=` would add a path component. Staying in the
    // same folder also keeps the later rename within one file system, where it replaces an older
    // file in one step.
    partial += ".partial";
    const std::string url = options.model.source_url + "/" + file.name;
    if (auto r = download(url, partial, download_cap(file)); !r) return std::unexpected(r.error());
    std::error_code ec;
    if (auto checked = check_model_file(partial, file); !checked) {
      fs::remove(partial, ec);
      return std::unexpected(
          Error("checksum mismatch for " + url + ": " + checked.error().message()));
    }
    fs::rename(partial, target, ec);
    if (ec) return kelmora_common::fail("install " + target.string(), ec.message());
  }
  return dir;
}

Result<std::shared_ptr<Embedder>> create_onnx_embedder(const EmbedderOptions& options) {
  auto library = provision_onnx_runtime(options);
  if (!library) return std::unexpected(library.error());
  const fs::path dir = options.models_dir.empty() ? models_dir() : options.models_dir;
  if (auto r = kelmora_common::create_dirs(dir); !r) return std::unexpected(r.error());
  // Comes before the model is fetched, so a refused provider setting fails without that download.
  if (auto r = choose_execution_provider(); !r) return std::unexpected(r.error());
  // A copy, because the caller's options are constant. Only digests and sizes can differ in it, so
  // the file names and token limit below can still be read from `options`.
  EmbedderOptions effective = options;
  if (const char* listing = std::getenv("KELMORA_EMBED_MODEL_DIGESTS"); listing && *listing) {
    auto listed = with_listed_digests(options.model, listing);
    if (!listed) return std::unexpected(listed.error());
    kelmora_common::log_warn(kOnnxEmbedderLog,
                             "[index] model files checked against the digests in {} "
                             "(KELMORA_EMBED_MODEL_DIGESTS) instead of the recorded ones",
                             listing);
    effective.model = std::move(*listed);
  }
  auto model_dir = provision_model(effective);
  if (!model_dir) return std::unexpected(model_dir.error());
  auto tokenizer = WordPieceTokenizer::load(*model_dir / options.model.tokenizer_file);
  if (!tokenizer) return std::unexpected(tokenizer.error());
  auto runtime = load_runtime(*library);
  if (!runtime) return std::unexpected(runtime.error());
  // The limit is the smaller of ours and the model's own.
  std::size_t max_tokens = options.model.max_tokens;
  if (auto config = kelmora_common::read_file(*model_dir / "tokenizer_config.json")) {
    auto doc = kelmora_common::parse_json_limited(*config).value_or(
        nlohmann::json(nlohmann::json::value_t::discarded));
    // Only a non-negative whole number can lower the limit: 512 of ours and 256 in the file give
    // 256, while 1024 in the file leaves 512. A missing file, a missing key or another kind of
    // number leaves our limit as it is.
    if (doc.is_object() && doc.contains("model_max_length") &&
        doc["model_max_length"].is_number_unsigned()) {
      max_tokens = std::min<std::size_t>(max_tokens, doc["model_max_length"].get<std::size_t>());
    }
  }
  // A batch size of 0 is raised to 1 here, which `embed_documents` depends on. The embedder is not
  // returned until `open` has succeeded; on failure its destructor releases whatever was already
  // created.
  auto embedder = std::make_shared<OnnxEmbedder>(*runtime, std::move(*tokenizer), max_tokens,
                                                 std::max<std::size_t>(1, options.batch_size));
  if (auto r = embedder->open(*model_dir / options.model.graph_file); !r) {
    return std::unexpected(r.error());
  }
  return std::shared_ptr<Embedder>(std::move(embedder));
}

}  // namespace kelmora_index
