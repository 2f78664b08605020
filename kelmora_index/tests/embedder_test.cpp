/*
 * Exercises the embedding path with a small generated model: fetching and checking model files and
 * the ONNX Runtime library, tokenizing, embedding and ranking through the index manager. Downloads
 * come from a loopback server whose request count shows whether anything was fetched. Environment
 * variables steer the code under test, so guards set them for one scope and then restore them.
 * Fixture tests keep their model folders below a temporary home, where a second call with the same
 * folder finds what the first one stored.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_index/embedder.hpp"
#include "kelmora_index/manager.hpp"
#include "sha256.hpp"
#include "support/fixture.hpp"
#include "support/log_waiter.hpp"
#include "tokenizer.hpp"

namespace kelmora_index {
namespace {
namespace fs = std::filesystem;
using testing::write;

// KELMORA_TEST_MODEL_DIR must be set, because getenv gives null otherwise and a path cannot be
// built from null.
fs::path test_model_dir() {
  return std::getenv("KELMORA_TEST_MODEL_DIR");
}

// Must be exactly the pinned build: RuntimeIsDownloadedCheckedAndInstalled compares the hash of an
// installed copy with kOrtLibrarySha256.
fs::path npm_runtime() {
  return kelmora_common::testing::npm_modules_dir() /
         "onnxruntime-node/bin/napi-v3/linux/x64/libonnxruntime.so.1.20.1";
}

// The generated model as a model spec, with the digests its generator recorded.
ModelSpec test_model_spec(const std::string& base_url) {
  ModelSpec spec;
  spec.name = "tiny-bert";
  spec.source_url = base_url;
  std::ifstream sums(test_model_dir() / "SHA256SUMS");
  std::string digest, name;
  // Each line is a digest and a name split at whitespace, so names cannot contain spaces. The
  // listing gives no sizes, hence the 0 in the size field; the two settings files also get a size
  // cap and the JSON check.
  while (sums >> digest >> name) {
    const bool json = name == "special_tokens_map.json" || name == "tokenizer_config.json";
    spec.files.push_back({name, digest, 0, json ? kSmallJsonCap : 0, json});
  }
  return spec;
}

// Copies the generated model's files into `dir`, as a user places them for an offline
// machine.
void place_test_model(const fs::path& dir) {
  fs::create_directories(dir / "onnx");
  for (const char* name : {"onnx/model.onnx", "tokenizer.json", "config.json",
                           "special_tokens_map.json", "tokenizer_config.json"}) {
    fs::copy_file(test_model_dir() / name, dir / name, fs::copy_options::overwrite_existing);
  }
}

// Sets an environment variable for one scope and puts the former state back. Guards on the same
// variable may be nested, since they are undone in reverse order. The environment belongs to the
// whole process, so a guard affects every thread.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the guard; the tests pass
  // literals.
  const char* name_;
  // Empty means the variable was not set, which differs from being set to an empty string: the
  // destructor then unsets it.
  std::optional<std::string> old_;
};

// A loopback HTTP server handing out the files below one folder.
class FileServer {
 public:
  explicit FileServer(fs::path dir) : dir_(std::move(dir)) {
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the file is looked up, so requests that end in 404 are included. A count of
      // zero therefore proves that nothing was asked for at all.
      ++requests;
      // Read from disk for each request, so a test can change what is served while the server is
      // running.
      auto bytes = kelmora_common::read_file(dir_ / req.matches[1].str());
      if (!bytes) {
        res.status = 404;
        return;
      }
      res.set_content(*bytes, "application/octet-stream");
    });
    // Binding happens in the constructor, before the thread starts, so url() has the real port as
    // soon as the object exists.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FileServer() {
    // stop() makes the listening call return. Without it the join would wait forever, and the
    // thread must end before the server it uses is destroyed.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Incremented by server threads and read by the test thread, hence atomic.
  std::atomic<int> requests{0};

 private:
  fs::path dir_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

float norm(const Vector& v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  return std::sqrt(sum);
}

class EmbedderTest : public ::testing::Test {
 protected:
  EmbedderOptions options(const std::string& url) {
    EmbedderOptions o;
    o.models_dir = home_.root() / "models";
    // This folder is not created, so no runtime can be found there and each test decides where the
    // library comes from.
    o.install_runtime_dir = home_.root() / "no-install";
    o.model = test_model_spec(url);
    return o;
  }
  testing::LogWaiter log_;
  kelmora_common::testing::TempHome home_;
};

TEST_F(EmbedderTest, GeneratedModelGivesStableUnitVectors) {
  ScopedEnv ort("ORT_DYLIB_PATH", npm_runtime().string());
  FileServer server(test_model_dir());
  auto embedder = create_onnx_embedder(options(server.url()));
  ASSERT_TRUE(embedder) << embedder.error().message();
  // One request for each of the five model files at least, since the models folder starts empty.
  EXPECT_GE(server.requests.load(), 5);

  // The first and third texts are equal and must give identical vectors. The empty text must still
  // give a vector of length one rather than an error or zeros.
  std::vector<std::string> texts = {"fn search_index(query: &str)", "render the terminal window",
                                    "fn search_index(query: &str)", ""};
  auto vectors = (*embedder)->embed_documents(texts);
  ASSERT_TRUE(vectors) << vectors.error().message();
  ASSERT_EQ(vectors->size(), 4u);
  for (const auto& v : *vectors) {
    ASSERT_EQ(v.size(), kEmbeddingDim);
    EXPECT_NEAR(norm(v), 1.0f, 1e-4f);
  }
  EXPECT_EQ((*vectors)[0], (*vectors)[2]);
  EXPECT_NE((*vectors)[0], (*vectors)[1]);

  // A query carries the retrieval prefix, so the same text gives another vector.
  auto query = (*embedder)->embed_query(texts[0]);
  ASSERT_TRUE(query);
  EXPECT_NE(*query, (*vectors)[0]);

  // More texts than one run takes, and texts longer than the token limit.
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) many.push_back("thread lock queue " + std::to_string(i));
  std::string longer;
  for (int i = 0; i < 400; ++i) longer += "token ";
  many.push_back(longer);
  auto batch = (*embedder)->embed_documents(many);
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_EQ(batch->size(), many.size());
  auto single = (*embedder)->embed_documents(std::span(&many[5], 1));
  ASSERT_TRUE(single);
  for (std::size_t i = 0; i < kEmbeddingDim; ++i) {
    // Compared with a tolerance, because the same text run alone and in a larger batch may round
    // differently.
    EXPECT_NEAR((*single)[0][i], (*batch)[5][i], 1e-5f);  // padding does not leak in
  }

  // Cached files are not fetched again.
  int before = server.requests.load();
  ASSERT_TRUE(create_onnx_embedder(options(server.url())));
  EXPECT_EQ(server.requests.load(), before);
}

TEST_F(EmbedderTest, ModelFilesAreChecked) {
  ScopedEnv ort("ORT_DYLIB_PATH", npm_runtime().string());
  FileServer server(test_model_dir());
  EmbedderOptions o = options(server.url());
  o.model.files[0].sha256 = std::string(64, '0');
  auto embedder = create_onnx_embedder(o);
  ASSERT_FALSE(embedder);
  EXPECT_NE(embedder.error().message().find("checksum mismatch for"), std::string::npos);
  EXPECT_FALSE(fs::exists(o.models_dir / o.model.name / o.model.files[0].name));

  // Nothing of the refused download is left under the file's name or a temporary one.
  EXPECT_FALSE(fs::exists(o.models_dir / o.model.name / (o.model.files[0].name + ".partial")));

  // Fresh options undo the altered digest above, so this refusal can only come from the cleared
  // one.
  o = options(server.url());
  o.model.files[1].sha256.clear();
  embedder = create_onnx_embedder(o);
  ASSERT_FALSE(embedder);
  EXPECT_NE(embedder.error().message().find("no digest is recorded"), std::string::npos);

  // The extra path segment names no folder below the served one, so the server answers 404.
  o = options(server.url() + "/missing");
  embedder = create_onnx_embedder(o);
  ASSERT_FALSE(embedder);
  EXPECT_NE(embedder.error().message().find("download failed (22) from"), std::string::npos);
}

TEST_F(EmbedderTest, PinnedAcceleratorsFailClearly) {
  ScopedEnv ort("ORT_DYLIB_PATH", npm_runtime().string());
  FileServer server(test_model_dir());
  // A pinned accelerator that cannot be used is an error; there is no quiet fallback to the CPU.
  // The names are tried in mixed and lower case, and below "CPU" is logged as "cpu".
  for (const char* value : {"DirectML", "dml", "qnn", "coreml"}) {
    ScopedEnv ep("KELMORA_EMBED_EP", value);
    auto embedder = create_onnx_embedder(options(server.url()));
    ASSERT_FALSE(embedder) << value;
    EXPECT_NE(embedder.error().message().find("is not available on this platform"),
              std::string::npos);
  }
  ScopedEnv ep("KELMORA_EMBED_EP", "CPU");
  EXPECT_TRUE(create_onnx_embedder(options(server.url())));
  EXPECT_EQ(log_.count("[index] embedding on CPU (KELMORA_EMBED_EP=cpu)"), 1u);
}

// Packs `library` the way the runtime's release archive holds it.
void make_archive(const fs::path& work, const fs::path& library, const fs::path& archive) {
  // The folder and file names match the release layout, since the installer looks for the library
  // at that place in the archive. Existing copies are overwritten, which lets a test pack a second
  // library in the same work folder.
  fs::path lib_dir = work / "onnxruntime-linux-x64-1.20.1/lib";
  fs::create_directories(lib_dir);
  fs::copy_file(library, lib_dir / "libonnxruntime.so.1.20.1",
                fs::copy_options::overwrite_existing);
  fs::create_directories(archive.parent_path());
  kelmora_common::SpawnOptions tar;
  // With -C the stored paths start at the release folder instead of the temporary one. No
  // compression is asked for although callers name the file .tgz, so the unpacking side must
  // accept a plain tar.
  tar.argv = {"tar", "-cf", archive.string(), "-C", work.string(), "onnxruntime-linux-x64-1.20.1"};
  // A fatal assertion needs a function returning void and leaves only this helper; the calling
  // test carries on.
  ASSERT_TRUE(kelmora_common::run_process(tar));
}

TEST_F(EmbedderTest, RuntimeIsDownloadedCheckedAndInstalled) {
  ::unsetenv("ORT_DYLIB_PATH");
  // ORT_DYLIB_PATH is unset first because a library it names is used without any download, as
  // ProvidedRuntimeIsNeverDownloaded shows.
  fs::path site = home_.root() / "site";
  // Provisioning appends this path to runtime_release_host, so the served folder has to mirror it.
  const fs::path release = site / "microsoft/onnxruntime/releases/download/v1.20.1";
  make_archive(home_.root() / "pack", npm_runtime(), release / "onnxruntime-linux-x64-1.20.1.tgz");
  FileServer server(site);
  EmbedderOptions o = options(server.url());
  o.runtime_release_host = server.url();
  auto lib = provision_onnx_runtime(o);
  ASSERT_TRUE(lib) << lib.error().message();
  EXPECT_EQ(*lib, o.models_dir / "libonnxruntime.so.1.20.1");
  EXPECT_EQ(sha256_hex(*kelmora_common::read_file(*lib)), kOrtLibrarySha256);
  // The unpacked folder and the partial download are working files. After success only the library
  // itself should remain of them.
  EXPECT_FALSE(fs::exists(o.models_dir / "onnxruntime-linux-x64-1.20.1"));
  EXPECT_FALSE(fs::exists(o.models_dir / "onnxruntime-linux-x64-1.20.1.tgz.partial"));
  EXPECT_EQ(log_.count("[index] downloading ONNX Runtime 1.20.1"), 1u);

  // Found in the models folder the next time, without a download.
  int before = server.requests.load();
  ASSERT_TRUE(provision_onnx_runtime(o));
  EXPECT_EQ(server.requests.load(), before);
  EXPECT_EQ(log_.count("[index] using ONNX Runtime at " + lib->string()), 1u);
}

TEST_F(EmbedderTest, TamperedRuntimeIsNeverLoaded) {
  ::unsetenv("ORT_DYLIB_PATH");
  fs::path fake = home_.root() / "fake.so";
  write(fake, "not the runtime");
  {
    // A library named by the environment gets the same checksum test as a downloaded one, and its
    // mismatch is the error returned.
    ScopedEnv ort("ORT_DYLIB_PATH", fake.string());
    auto lib = provision_onnx_runtime(options("http://127.0.0.1:1"));
    ASSERT_FALSE(lib);
    EXPECT_NE(lib.error().message().find("checksum mismatch"), std::string::npos);
  }
  fs::path site = home_.root() / "site";
  const fs::path release = site / "microsoft/onnxruntime/releases/download/v1.20.1";
  make_archive(home_.root() / "pack", fake, release / "onnxruntime-linux-x64-1.20.1.tgz");
  FileServer server(site);
  EmbedderOptions o = options(server.url());
  o.runtime_release_host = server.url();
  auto lib = provision_onnx_runtime(o);
  ASSERT_FALSE(lib);
  EXPECT_NE(lib.error().message().find("checksum mismatch"), std::string::npos);
  EXPECT_FALSE(fs::exists(o.models_dir / "libonnxruntime.so.1.20.1"));
  // A failed check must not end in loading whatever library the system happens to offer.
  EXPECT_EQ(log_.count("using OS search"), 0u);

  // A recorded archive digest is checked before anything is unpacked.
  make_archive(home_.root() / "pack", npm_runtime(), release / "onnxruntime-linux-x64-1.20.1.tgz");
  // The archive now holds the genuine library, so only the archive digest can cause the refusal.
  o.runtime_archive_sha256 = std::string(64, 'a');
  lib = provision_onnx_runtime(o);
  ASSERT_FALSE(lib);
  // The message names the server's address, which tells the archive check apart from the check of
  // the unpacked library.
  EXPECT_NE(lib.error().message().find("checksum mismatch for " + server.url()), std::string::npos);
  EXPECT_FALSE(fs::exists(o.models_dir / "onnxruntime-linux-x64-1.20.1"));
}

TEST(DefaultModel, EveryAddressNamesThePinnedRevision) {
  const ModelSpec spec = default_model_spec();
  // The address ends in a full commit id, not a branch name, so later commits to the repository do
  // not change what is fetched.
  EXPECT_EQ(spec.source_url,
            "https://huggingface.co/BAAI/bge-small-en-v1.5/resolve/"
            "5c38ec7c405ec4b44b94cc5a9bb96e735b38267a");
  std::map<std::string, ModelFile> files;
  for (const ModelFile& f : spec.files) files[f.name] = f;
  // Checked before the lookups below, because operator[] on a map inserts an empty entry for a
  // missing name and would change the count.
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files["onnx/model.onnx"].size, 133093490u);
  EXPECT_EQ(files["onnx/model.onnx"].sha256,
            "828e1496d7fabb79cfa4dcd84fa38625c0d3d21da474a00f08db0f559940cf35");
  EXPECT_EQ(files["tokenizer.json"].size, 711396u);
  EXPECT_EQ(files["config.json"].size, 743u);
  for (const char* small : {"special_tokens_map.json", "tokenizer_config.json"}) {
    EXPECT_TRUE(files[small].json) << small;
    EXPECT_EQ(files[small].max_size, kSmallJsonCap) << small;
  }
}

// Files placed in the models folder are used as they are: no address is ever asked.
TEST_F(EmbedderTest, PlacedFilesAreUsedOffline) {
  ScopedEnv ort("ORT_DYLIB_PATH", npm_runtime().string());
  // Nothing is expected to answer at this address, so an attempt to fetch a file would make
  // creation fail.
  EmbedderOptions o = options("http://127.0.0.1:1/unreachable");
  place_test_model(o.models_dir / o.model.name);
  auto embedder = create_onnx_embedder(o);
  ASSERT_TRUE(embedder) << embedder.error().message();
  EXPECT_TRUE((*embedder)->embed_query("search the index"));
  EXPECT_EQ(log_.count("fetching it again"), 0u);
}

// The program's own model folder with the generated files, their digests given the way
// the program's tests give them.
TEST_F(EmbedderTest, ListedDigestsStandInForTheRecordedOnes) {
  ScopedEnv ort("ORT_DYLIB_PATH", npm_runtime().string());
  // Uses the default model with its recorded digests instead of the spec from options(); only the
  // address is replaced, so that a fetch fails.
  EmbedderOptions o;
  o.models_dir = home_.root() / "models";
  o.model.source_url = "http://127.0.0.1:1/unreachable";
  place_test_model(o.models_dir / "bge-small-en-v1.5");
  {
    // Without the listing the generated files fail the recorded checks.
    auto refused = create_onnx_embedder(o);
    ASSERT_FALSE(refused);
    // The placed files do not match the recorded sizes, so a download is tried, and that failure
    // is what the caller sees.
    EXPECT_NE(refused.error().message().find("download failed"), std::string::npos);
    EXPECT_GE(log_.count("size mismatch"), 1u);
  }
  // Placed afresh, so the next attempt does not depend on what the refused one left behind.
  place_test_model(o.models_dir / "bge-small-en-v1.5");
  ScopedEnv listing("KELMORA_EMBED_MODEL_DIGESTS", (test_model_dir() / "SHA256SUMS").string());
  auto embedder = create_onnx_embedder(o);
  ASSERT_TRUE(embedder) << embedder.error().message();
  EXPECT_EQ(log_.count("KELMORA_EMBED_MODEL_DIGESTS"), 1u);

  write(home_.root() / "bad-listing", "not a digest line\n");
  // Hides the valid listing until the end of the test. A malformed listing must be an error, not a
  // reason to return to the recorded digests.
  ScopedEnv bad("KELMORA_EMBED_MODEL_DIGESTS", (home_.root() / "bad-listing").string());
  auto malformed = create_onnx_embedder(o);
  ASSERT_FALSE(malformed);
  EXPECT_NE(malformed.error().message().find("malformed line"), std::string::npos);
}

// A placed file that fails its check is replaced by a download only once that passes.
TEST_F(EmbedderTest, DamagedFileIsFetchedAgainAndCheckedFirst) {
  ScopedEnv ort("ORT_DYLIB_PATH", npm_runtime().string());
  fs::path site = home_.root() / "site";
  place_test_model(site);
  FileServer server(site);
  EmbedderOptions o = options(server.url());
  const fs::path dir = o.models_dir / o.model.name;
  place_test_model(dir);
  write(dir / "tokenizer.json", "damaged");
  ASSERT_TRUE(create_onnx_embedder(o));
  // Exactly one request: the four intact files pass their checks and are not fetched.
  EXPECT_EQ(server.requests.load(), 1);
  EXPECT_EQ(sha256_hex(*kelmora_common::read_file(dir / "tokenizer.json")),
            sha256_hex(*kelmora_common::read_file(site / "tokenizer.json")));

  // The server now hands out a wrong file too: the damaged one stays, unused.
  write(dir / "tokenizer.json", "damaged");
  write(site / "tokenizer.json", "also wrong");
  auto refused = create_onnx_embedder(o);
  ASSERT_FALSE(refused);
  // The address in the message shows that the download failed its check, not just the damaged file
  // already in place.
  EXPECT_NE(refused.error().message().find("checksum mismatch for " + server.url()),
            std::string::npos);
  EXPECT_EQ(*kelmora_common::read_file(dir / "tokenizer.json"), "damaged");
  EXPECT_FALSE(fs::exists(dir / "tokenizer.json.partial"));
}

TEST_F(EmbedderTest, SettingsFilesAreCheckedByContentAndSize) {
  struct SettingsFileCase {
    std::string text;
    bool good;
  };
  // A token may be a string or an object with a content field, the length must be a number, and
  // the top level must be an object. The last text is valid JSON, but its 11 bytes around
  // kSmallJsonCap letters put it over the cap, so size alone refuses it.
  const std::vector<SettingsFileCase> cases = {
      {R"({"cls_token": "[CLS]", "mask_token": {"content": "[MASK]"}})", true},
      {R"({"model_max_length": 512, "additional_special_tokens": ["[X]"]})", true},
      {"not json", false},
      {R"(["a list"])", false},
      {R"({"cls_token": 7})", false},
      {R"({"model_max_length": "long"})", false},
      {"{\"pad\": \"" + std::string(kSmallJsonCap, 'x') + "\"}", false},
  };
  // With no digest and a size of 0, only the cap and the JSON rules can decide the result.
  const ModelFile file{"tokenizer_config.json", "", 0, kSmallJsonCap, true};
  for (const SettingsFileCase& c : cases) {
    write(home_.root() / "settings.json", c.text);
    EXPECT_EQ(check_model_file(home_.root() / "settings.json", file).has_value(), c.good)
        << c.text.substr(0, 60);
  }
}

// Whatever the install or the environment provides is used: nothing is downloaded.
TEST_F(EmbedderTest, ProvidedRuntimeIsNeverDownloaded) {
  ::unsetenv("ORT_DYLIB_PATH");
  // The "site" folder is never created, so a download attempt would get a 404 and still be
  // counted.
  FileServer server(home_.root() / "site");
  EmbedderOptions o = options(server.url());
  o.runtime_release_host = server.url();
  o.install_runtime_dir = home_.root() / "install";
  fs::create_directories(o.install_runtime_dir);
  fs::copy_file(npm_runtime(), o.install_runtime_dir / "libonnxruntime.so.1.20.1");
  auto lib = provision_onnx_runtime(o);
  ASSERT_TRUE(lib) << lib.error().message();
  EXPECT_EQ(*lib, o.install_runtime_dir / "libonnxruntime.so.1.20.1");
  {
    ScopedEnv ort("ORT_DYLIB_PATH", npm_runtime().string());
    // Each source is tried while the other is absent, so this test does not settle which one wins
    // when both exist.
    o.install_runtime_dir = home_.root() / "no-install";
    lib = provision_onnx_runtime(o);
    ASSERT_TRUE(lib) << lib.error().message();
    EXPECT_EQ(*lib, npm_runtime());
  }
  EXPECT_EQ(server.requests.load(), 0);
  EXPECT_EQ(log_.count("[index] downloading ONNX Runtime"), 0u);
}

TEST(Tokenizer, WordPiecesFramesAndPatterns) {
  auto tok = WordPieceTokenizer::load(test_model_dir() / "tokenizer.json");
  ASSERT_TRUE(tok) << tok.error().message();
  // The generated tokenizer lowers case and strips accents, and each punctuation mark becomes a
  // piece of its own.
  EXPECT_EQ(tok->pre_tokenize("Héllo, World!  fn(x)"),
            (std::vector<std::string>{"hello", ",", "world", "!", "fn", "(", "x", ")"}));
  auto enc = tok->encode("search files", 256);
  ASSERT_GE(enc.ids.size(), 4u);
  EXPECT_EQ(enc.ids.front(), 2);  // [CLS]
  EXPECT_EQ(enc.ids.back(), 3);   // [SEP]
  std::string longer;
  for (int i = 0; i < 600; ++i) longer += "token ";
  // The limit applies to the whole id list, so the frame ids count towards the 256 as well.
  EXPECT_EQ(tok->encode(longer, 256).ids.size(), 256u);

  const std::string json = R"({
    "normalizer": null,
    "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
      {"type": "Split", "pattern": {"Regex": "\\d+"}, "behavior": "Isolated"},
      {"type": "Whitespace"}]},
    "model": {"type": "WordPiece", "unk_token": "[UNK]",
              "vocab": {"[UNK]": 0, "[CLS]": 1, "[SEP]": 2, "ab": 3, "##c": 4, "12": 5}}})";
  auto custom = WordPieceTokenizer::from_json(json);
  ASSERT_TRUE(custom) << custom.error().message();
  // The digit pattern first isolates "12" from "ab12c", giving "ab", "12" and "c". The whitespace
  // step then separates "x", "." and "y".
  EXPECT_EQ(custom->pre_tokenize("ab12c x.y"),
            (std::vector<std::string>{"ab", "12", "c", "x", ".", "y"}));
  // "abc" becomes "ab" (3) and the continuation "##c" (4), "12" is 5, and "zz" is not in the
  // vocabulary and becomes 0. The frame ids 1 and 2 enclose them.
  EXPECT_EQ(custom->encode("abc 12 zz", 16).ids, (std::vector<std::int64_t>{1, 3, 4, 5, 0, 2}));
  EXPECT_FALSE(WordPieceTokenizer::from_json(R"({"model": {"type": "BPE"}})"));
}

// The whole path for real: the generated model behind the manager.
TEST_F(EmbedderTest, ManagerRanksWithTheRealModel) {
  ScopedEnv ort("ORT_DYLIB_PATH", npm_runtime().string());
  FileServer server(test_model_dir());
  // Made canonical because the hits are compared with paths built from this root, and a link in
  // the temporary path could make equal files look different.
  fs::path root = fs::canonical(home_.root()) / "repo";
  write(root / "a.rs", "fn search_index(query: &str) {}\n");
  write(root / "b.rs", "fn draw_window(font: Font) {}\n");
  IndexManagerOptions mo;
  mo.index_dir = home_.root() / "index";
  EmbedderOptions eo = options(server.url());
  // Captures the options by value, so the factory does not depend on the local variable whenever
  // the manager calls it.
  mo.make_embedder = [eo] { return create_onnx_embedder(eo); };
  IndexManager m(mo);
  m.enable();
  ASSERT_TRUE(log_.wait([&] { return m.is_ready(); }));
  m.add_root(root);
  // The emptiness test must come first, since status()[0] needs an entry. Two chunks mean that
  // both one-line files have been indexed.
  ASSERT_TRUE(log_.wait([&] { return !m.status().empty() && m.status()[0].chunks == 2; }));
  auto hits = m.query(root, "draw the window", 5);
  ASSERT_EQ(hits.size(), 2u);
  // Compared as a set: the test requires both files and falling scores, but not a particular
  // winner from the tiny model.
  EXPECT_EQ(std::set({hits[0].path, hits[1].path}), std::set({root / "a.rs", root / "b.rs"}));
  EXPECT_GE(hits[0].score, hits[1].score);
  // The bounds leave a little room for float rounding beyond the range of -1 to 1 that unit
  // vectors allow.
  EXPECT_LE(hits[0].score, 1.0001f);
  EXPECT_GE(hits[1].score, -1.0001f);
}

}  // namespace
}  // namespace kelmora_index
