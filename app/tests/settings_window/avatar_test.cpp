// The user's picture: its download against a loopback HTTP server (the body, the cap, an
// empty body, a failed status, addresses refused before any connection), the card's texts
// from the sign-in state and the account data, and the Account page asking for the picture
// and decoding what it got.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "pembraui_core/assets/asset_cache.hpp"
#include "settings_view_fixture.hpp"
#include "settings_window/avatar.hpp"
#include "settings_window/settings_pages.hpp"

namespace kelmora::settings_window::testing {
namespace {

namespace sa = settings_action;
using namespace std::chrono_literals;

// A 3 x 2 red PNG.
const std::string kPng = [] {
  const unsigned char bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
      0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x9d,
      0x74, 0x66, 0x1a, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
      0xcf, 0xc0, 0xf0, 0x1f, 0x86, 0x19, 0x90, 0x39, 0x00, 0x9b, 0x7e, 0x0b, 0xf5, 0x72, 0xb0,
      0xb9, 0x3c, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // The length is passed because the bytes contain zeros; a string built from the pointer alone
  // would end at the first one.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}();

// A loopback HTTP server on its own thread, with one route for each outcome the download can meet.
// It is already running when the constructor returns, and only hits on /me.png are counted.
class PictureServer {
 public:
  PictureServer() {
    server_.Get("/me.png", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(kPng, "image/png");
    });
    server_.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      // If kAvatarByteLimit ever grows past these 10 MiB, the size check on /huge fails, so
      // enlarge both together.
      res.set_content(std::string(10 * 1024 * 1024, 'x'), "application/octet-stream");
    });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "image/png");
    });
    server_.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // Redirects: within this machine, to plain http elsewhere, and round in a circle.
    server_.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/me.png", 302);
    });
    server_.Get("/away", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://avatars.example.invalid/me.png", 301);
    });
    // Two hops: the first stays on this machine and is allowed, the second leads to plain http
    // elsewhere. It shows that later redirects are checked as well as the first.
    server_.Get("/hop-away", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/away", 307);
    });
    server_.Get("/circle", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/circle", 302);
    });
    // Binding comes before the thread starts, so port_ is fixed by the time url() reads it, and
    // the system picks a free port.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The listen call blocks until stop(), hence the thread. The constructor then waits for the
    // running state, so the destructor has a running loop to end.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~PictureServer() {
    // Must precede the join: without it the listen call would not return and join() would wait
    // forever.
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int requests() const { return requests_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Raised on the server's side while the test's thread reads it, so it has to be atomic.
  std::atomic<int> requests_{0};
};

// A body over the cap is not an error: it comes back cut to exactly kAvatarByteLimit bytes. An
// empty body with a good status also succeeds, so callers must handle zero bytes themselves.
TEST(AvatarDownload, BodiesComeBackWholeUpToTheCapAndFailuresAreErrors) {
  PictureServer server;
  auto picture = fetch_avatar_bytes(server.url("/me.png"));
  ASSERT_TRUE(picture) << picture.error().message();
  EXPECT_EQ(std::string((*picture)->begin(), (*picture)->end()), kPng);

  auto huge = fetch_avatar_bytes(server.url("/huge"));
  ASSERT_TRUE(huge) << huge.error().message();
  EXPECT_EQ((*huge)->size(), kAvatarByteLimit);

  auto empty = fetch_avatar_bytes(server.url("/empty"));
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE((*empty)->empty());

  auto gone = fetch_avatar_bytes(server.url("/gone"));
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().message().find("404"), std::string::npos) << gone.error().message();
}

// The ftp row shows that a loopback host excuses only plain http, not another scheme.
TEST(AvatarDownload, PlainHttpBeyondThisMachineAndOtherSchemesAreRefused) {
  for (const char* url : {"http://example.invalid/me.png", "file:///etc/passwd",
                          "ftp://127.0.0.1/me.png", "not a url"}) {
    auto got = fetch_avatar_bytes(url);
    ASSERT_FALSE(got) << url;
    EXPECT_NE(got.error().message().find("only https"), std::string::npos)
        << url << ": " << got.error().message();
  }
}

TEST(AvatarDownload, RedirectsAreFollowedOnlyToHttpsOrThisMachine) {
  PictureServer server;
  auto hop = fetch_avatar_bytes(server.url("/hop"));
  ASSERT_TRUE(hop) << hop.error().message();
  EXPECT_EQ(std::string((*hop)->begin(), (*hop)->end()), kPng);

  for (const char* path : {"/away", "/hop-away"}) {
    auto away = fetch_avatar_bytes(server.url(path));
    ASSERT_FALSE(away) << path;
    EXPECT_NE(away.error().message().find("refusing to follow a redirect to plain http"),
              std::string::npos)
        << path << ": " << away.error().message();
  }
  // Each step here is an allowed address, so only the limit on the number of redirects ends the
  // loop.
  auto circle = fetch_avatar_bytes(server.url("/circle"));
  ASSERT_FALSE(circle);
  EXPECT_NE(circle.error().message().find("too many redirects"), std::string::npos)
      << circle.error().message();
}

// Account data wins over the sign-in state, field by field. With the bare account the name is
// joined from the sign-in's two parts, "Grace Hopper", and the subtitle falls back from the email
// to "@u-7".
TEST(AccountUserCard, NamesSubtitlesAndPicturesFollowTheirOrderOfPreference) {
  api::UserInfo account;
  account.display_name = "Ada L";
  account.email = "ada@example.invalid";
  account.avatar_url = "https://cdn.example/a.png";
  api::UserInfo bare;  // data without name, email or picture
  auth::SignedInStatus user{"u-7", "Grace", "Hopper", "https://cdn.example/g.png"};
  auth::SignedInStatus first_only{"u-8", "Grace", "", std::nullopt};
  auth::SignedInStatus last_only{"u-9", std::nullopt, "Hopper", std::nullopt};
  // A sign-in state without names or id gives an empty name and a lone "@". The "Kelmora User"
  // fallback needs the state itself to be absent.
  auth::SignedInStatus id_only{"", std::nullopt, std::nullopt, std::nullopt};
  struct Case {
    bool signed_in;
    const api::UserInfo* account;
    const auth::SignedInStatus* user;
    const char* name;
    const char* subtitle;
    std::optional<std::string> picture;
  };
  const Case cases[] = {
      {true, &account, &user, "Ada L", "ada@example.invalid", "https://cdn.example/a.png"},
      {true, &bare, &user, "Grace Hopper", "@u-7", "https://cdn.example/g.png"},
      {true, nullptr, &first_only, "Grace", "@u-8", std::nullopt},
      {true, nullptr, &last_only, "Hopper", "@u-9", std::nullopt},
      {true, nullptr, &id_only, "", "@", std::nullopt},
      {true, nullptr, nullptr, "Kelmora User", "kelmora.dev", std::nullopt},
      {false, nullptr, nullptr, "Kelmora User", "Not signed in", std::nullopt},
  };
  for (const auto& c : cases) {
    // The last argument becomes the subtitle only when signed in with neither account nor sign-in
    // data.
    const auto got = describe_account_user(c.signed_in, c.account, c.user, "kelmora.dev");
    EXPECT_EQ(got.display_name, c.name);
    EXPECT_EQ(got.subtitle, c.subtitle) << c.name;
    EXPECT_EQ(got.avatar_url, c.picture) << c.name;
  }
  // Only the first two words count: "byron" adds nothing.
  EXPECT_EQ(avatar_initials_text("ada lovelace byron"), "AL");
  // Leading blanks are skipped and the no-break space separates words like a plain one.
  EXPECT_EQ(avatar_initials_text("  \u00e9mile\u00a0zola "), "\u00c9Z");
  // Without any word the result is "K", not an empty string.
  EXPECT_EQ(avatar_initials_text(" \t "), "K");
  // One word can still give two letters, since the sharp s upper-cases to "SS".
  EXPECT_EQ(avatar_initials_text("\u00dfen"), "SS");
  // Full upper-casing: a ligature or a Greek letter with its iota becomes two letters.
  EXPECT_EQ(avatar_initials_text("\uFB01ona zola"), "FIZ");
  EXPECT_EQ(avatar_initials_text("\u1FB3lpha beta"), "\u0391\u0399B");
}

TEST_F(SettingsViewTest, TheAccountPageDownloadsAndDecodesTheUsersPicture) {
  PictureServer server;
  const std::string url = server.url("/me.png");
  // Set before open(), so the page sees the signed-in user and the loopback picture from its first
  // frame.
  services->account.user = [url] {
    AccountUser user;
    user.signed_in = true;
    user.display_name = "Ada Lovelace";
    user.avatar_url = url;
    return user;
  };
  open();
  act(sa::SelectSection{SettingsSection::Account});
  render_frame();
  // Built from the same address the page was given, so that the lookup below finds the page's own
  // cache entry.
  const auto source = avatar_source(url);
  std::optional<pembraui_core::image_cache::ImageType> image;
  // Frames are drawn inside the wait because drawing the page is what asks for the picture. A
  // failed load ends the wait too, so the check on image reports it without using up the 30
  // seconds.
  ASSERT_TRUE(loop->run_until(
      [&] {
        render_frame();
        return app().borrow_mut([&](core::AppContext& cx) {
          auto answer = cx.singleton<pembraui_core::assets::AssetCache>()
                            .peek_asset<pembraui_core::image_cache::ImageType>(source);
          // Kept in a local so it can be examined after the borrow of the app has ended.
          if (answer.loaded()) image = *answer.value;
          return answer.loaded() || answer.failed();
        });
      },
      30s));
  ASSERT_TRUE(image);
  // The cached value can hold more than one kind of image; get_if gives null if it is not a bitmap
  // handle.
  const auto* bitmap = std::get_if<pembraui_core::image_cache::ImageHandle>(&*image);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ((*bitmap)->width, 3u);
  EXPECT_EQ((*bitmap)->height, 2u);
  // Later frames draw the decoded picture; they do not fetch it again.
  render_frame();
  // The count also covers the frames drawn while waiting, so repeated requests for a picture still
  // loading would show up here.
  EXPECT_EQ(server.requests(), 1);
}

}  // namespace
}  // namespace kelmora::settings_window::testing
