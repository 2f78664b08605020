#pragma once

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kelmora_index/embedder.hpp"

namespace kelmora_index::testing {

// Bag of words hashed into the vector: texts sharing words score high. Can be told
// to fail, to test what the passes do with a broken model.
class FakeEmbedder final : public Embedder {
 public:
  kelmora_common::Result<std::vector<Vector>> embed_documents(
      std::span<const std::string> texts) const override {
    ++calls;
    if (before_embed) before_embed();
    {
      std::lock_guard lock(mutex);
      call_sizes.push_back(texts.size());
    }
    if (fail_when && fail_when(texts)) {
      return std::unexpected(kelmora_common::Error("fake model failure"));
    }
    std::vector<Vector> out;
    for (const auto& text : texts) out.push_back(vector_of(text));
    return out;
  }

  static Vector vector_of(std::string_view text) {
    Vector v(kEmbeddingDim, 0.0f);
    std::string word;
    auto add = [&] {
      if (word.empty()) return;
      v[std::hash<std::string>{}(word) % kEmbeddingDim] += 1.0f;
      word.clear();
    };
    for (char c : text) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      } else {
        add();
      }
    }
    add();
    float norm = 0;
    for (float x : v) norm += x * x;
    norm = std::sqrt(norm) + 1e-12f;
    for (float& x : v) x /= norm;
    return v;
  }

  std::vector<std::size_t> sizes() const {
    std::lock_guard lock(mutex);
    return call_sizes;
  }

  mutable std::atomic<int> calls{0};
  std::function<bool(std::span<const std::string>)> fail_when;
  std::function<void()> before_embed;  // runs on the embedding thread, may block
  mutable std::mutex mutex;
  mutable std::vector<std::size_t> call_sizes;
};

}  // namespace kelmora_index::testing
