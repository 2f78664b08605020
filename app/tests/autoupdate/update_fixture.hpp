/*
 * Shared setup for the update tests: it wires a signing key and an HTTPS server into the settings
 * and captures log lines in memory. Lines may arrive from another thread, so the log is guarded by
 * a mutex, and a condition variable wakes tests that wait for a message.
 */
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kelmora/autoupdate/settings.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "release_server.hpp"

namespace kelmora::autoupdate::testing {

// A temporary home, a release key, an HTTPS release host and settings that trust
// both; log records are kept for the test to look at.
class UpdateFixture : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so `home_` must stay declared before `https_`,
  // which uses its root.
  UpdateFixture() : https_(true, home_.root()) {
    settings_.updates_dir = autoupdate::updates_dir();
    settings_.public_key = key_.public_key();
    settings_.ca_file = https_.ca_file();
    kelmora_common::set_log_sink_for_testing([this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(line);
      log_changed_.notify_all();
    });
  }
  // The sink captures `this`, so it is removed before the log members are destroyed.
  ~UpdateFixture() override { kelmora_common::set_log_sink_for_testing({}); }

  // Publishes `body` at `path` on the HTTPS host with a signature by `signer`.
  void publish(const std::string& path, const std::string& body, const SigningKey& signer,
               ReleaseServer::Body how = ReleaseServer::Body::Whole) {
    https_.serve(path, body, how);
    // The signature covers the whole body, whatever `how` is passed for serving it.
    https_.serve(path + ".sig", signer.sign(body));
  }

  bool logged(std::string_view text) {
    std::lock_guard lock(log_mutex_);
    for (const auto& l : log_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool wait_for_log(std::string_view text) {
    std::unique_lock lock(log_mutex_);
    // Scans from the start, so a line logged before the call counts too. It cannot call `logged`,
    // which would lock the mutex already held here.
    return log_changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& l : log_) {
        if (l.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

  // A file that cannot be opened reads as empty text.
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  kelmora_common::testing::TempHome home_;
  SigningKey key_;
  ReleaseServer https_;
  UpdateSettings settings_;

 private:
  std::mutex log_mutex_;
  std::condition_variable log_changed_;
  std::vector<std::string> log_;
};

}  // namespace kelmora::autoupdate::testing
