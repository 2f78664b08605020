/*
 * Supplies account pictures to the asset cache. avatar_source wraps an address in an asynchronous
 * asset whose fetcher keeps its own copy of the address; when the asset is fetched, it calls
 * fetch_avatar_bytes. That function checks the address before any request is made, limits the time
 * and size of the download, and turns a refusal, a failed transfer or an error status into an
 * error result.
 */
#include "settings_window/avatar.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>

#include "kelmora/api/backend.hpp"
#include "kelmora/api/http.hpp"

namespace kelmora::settings_window {

namespace assets = pembraui_core::assets;

namespace {

class AvatarFetcher final : public assets::AssetFetcher {
 public:
  explicit AvatarFetcher(std::string url) : url_(std::move(url)) {}
  kelmora_common::Result<assets::Bytes> fetch() override {
    auto bytes = fetch_avatar_bytes(url_);
    if (!bytes) return std::unexpected(bytes.error());
    return assets::Bytes(**bytes);
  }

 private:
  std::string url_;
};

}  // namespace

kelmora_common::Result<std::shared_ptr<const std::vector<std::uint8_t>>> fetch_avatar_bytes(
    std::string_view url) {
  // The picture's address comes from the backend; a plain-http address elsewhere would let
  // anyone on the path watch or replace what is shown.
  if (!api::may_send_credentials(url)) {
    return kelmora_common::fail("download avatar", "only https addresses are fetched");
  }
  api::http::Request request;
  request.url = std::string(url);
  request.timeout = std::chrono::seconds(20);
  request.body_limit = kAvatarByteLimit;
  auto response = api::http::send(request);
  if (!response) return kelmora_common::fail("download avatar", response.error().message);
  // A response with an error status can still carry a body, which must not reach the image decoder
  // as a picture.
  if (response->status >= 400) {
    return kelmora_common::fail("download avatar", "status " + std::to_string(response->status));
  }
  const auto& body = response->body;
  return std::make_shared<const std::vector<std::uint8_t>>(body.begin(), body.end());
}

assets::AssetSource avatar_source(const std::string& url) {
  assets::AsyncAssetId id;
  id.name = "avatar";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(url.data()), url.size(), digest);
  // The key is the start of the address's SHA-256 digest, so equal addresses give equal keys. It
  // can be at most 32 bytes long.
  std::copy_n(digest, id.key.size(), id.key.begin());
  id.fetcher = std::make_shared<AvatarFetcher>(url);
  return assets::AssetSource::async(std::move(id));
}

}  // namespace kelmora::settings_window
