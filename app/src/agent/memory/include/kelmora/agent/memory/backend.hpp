#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "kelmora_common/error.hpp"

namespace kelmora::agent::memory {

// The few backend calls memory extraction and consolidation make. The application
// wires in its API client; tests use a loopback HTTP server.
class MemoryBackend {
 public:
  virtual ~MemoryBackend() = default;
  // Whether a signed-in access token can be had; the token itself stays in the client.
  virtual bool has_access_token() = 0;
  // POSTs a JSON body to `path` and returns the reply body.
  virtual kelmora_common::Result<std::string> post_json(std::string_view path,
                                                        const std::string& body,
                                                        std::chrono::seconds timeout) = 0;
};

}  // namespace kelmora::agent::memory
