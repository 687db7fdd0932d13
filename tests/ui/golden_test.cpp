// The shell's two layouts rendered by Mesa on a private X server and compared with the pictures
// kept under tests/ui/golden/: the wide layout at 1360 × 848 and the compact one of a --mobile
// start. Set QV_UPDATE_GOLDEN=1 to write new pictures after a change of the look.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "stb_image_write.h"
#include "support/manual_clock.h"
#include "support/node_fakes.h"
#include "support/temp_dir.h"
#include "ui/mod/window.h"
#include "support/private_x_server.h"

namespace qv::test {
namespace {

struct Difference {
  std::size_t pixels = 0;  // pixels with a channel off by more than the tolerance
  std::size_t total = 0;
};

Difference compare(const RgbaImage& a, const RgbaImage& b, int tolerance) {
  Difference d;
  d.total = static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height);
  for (std::size_t i = 0; i < d.total; ++i) {
    for (int c = 0; c < 4; ++c) {
      if (std::abs(a.pixels[i * 4 + c] - b.pixels[i * 4 + c]) > tolerance) {
        ++d.pixels;
        break;
      }
    }
  }
  return d;
}

struct Probe {
  const char* what;
  int x, y;
  std::uint8_t r, g, b;
  bool differs = false;  // the pixel must not be this colour
};

void expect_pixels(const RgbaImage& shot, std::initializer_list<Probe> probes) {
  for (const Probe& p : probes) {
    const std::uint8_t* px = &shot.pixels[(static_cast<std::size_t>(p.y) * shot.width + p.x) * 4];
    if (p.differs) {
      EXPECT_FALSE(px[0] == p.r && px[1] == p.g && px[2] == p.b) << p.what;
      continue;
    }
    EXPECT_NEAR(px[0], p.r, 1) << p.what;
    EXPECT_NEAR(px[1], p.g, 1) << p.what;
    EXPECT_NEAR(px[2], p.b, 1) << p.what;
  }
}

class GoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.started()) << "Xvfb did not start";
  }

  // Renders a fresh profile's first screen, after the window has settled, with the profile's
  // own random parts (name and picture) fixed so the picture is the same on every run.
  RgbaImage render(bool mobile) {
    auto window = Window::open(WindowOptions{});
    EXPECT_TRUE(window) << (window ? "" : window.error().message);
    if (!window) return {};
    AppServices services = (*window)->services();
    services.start_transport = fake_transport(std::make_shared<FakeNetwork>());
    // The calendar shows today: a fixed day in a fixed zone keeps the picture the same.
    services.clock = &clock_;
    services.zone = LocalZone::named("UTC0");
    auto app = App::create(services, dir_.path() / "data", mobile);
    EXPECT_TRUE(app) << (app ? "" : app.error().message);
    if (!app) return {};
    (*app)->client().with_state([](ClientState& state) {
      (void)state.node->save_profile(Profile{"Robin", 2, ""}, std::nullopt);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((*window)->inner_size() != PointSize{1360, 848} &&
           std::chrono::steady_clock::now() < deadline) {
      (*window)->frame(*app);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The channel view's delivery line names the mailbox's state. The built-in address serves
    // no test, so wait for its first attempt to fail: the picture must not depend on how soon.
    const auto mailbox_failed = [&] {
      return (*app)->client().with_state([&](ClientState& state) {
        return state.node->mailbox_last_error((*app)->open_server).has_value();
      });
    };
    while (!mailbox_failed() && std::chrono::steady_clock::now() < deadline) {
      (*window)->frame(*app);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RgbaImage shot;
    for (int i = 0; i < 3; ++i) (*window)->frame(*app);
    (*window)->frame(*app, &shot);
    app->reset();
    return shot;
  }

  void check(const RgbaImage& shot, const std::string& name) {
    ASSERT_EQ(shot.width, 1360);
    ASSERT_EQ(shot.height, 848);
    const std::string out = std::string(QV_SCREENSHOT_DIR) + "/" + name;
    stbi_write_png(out.c_str(), shot.width, shot.height, 4, shot.pixels.data(), shot.width * 4);
    const std::string golden = std::string(QV_GOLDEN_DIR) + "/" + name;
    if (std::getenv("QV_UPDATE_GOLDEN") != nullptr) {
      ASSERT_NE(stbi_write_png(golden.c_str(), shot.width, shot.height, 4, shot.pixels.data(),
                               shot.width * 4),
                0);
      return;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << "no golden picture " << golden;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const auto kept = decode_image(bytes);
    ASSERT_TRUE(kept) << kept.error().message;
    ASSERT_EQ(kept->width, shot.width);
    ASSERT_EQ(kept->height, shot.height);
    // A small tolerance for rounding in the rasterizer: a few stray pixels, each off by a
    // little. Even a moved 17-point icon changes far more.
    const Difference d = compare(*kept, shot, 8);
    EXPECT_LE(d.pixels, 24u) << name << ": " << d.pixels << " pixels differ; see " << out;
  }

  PrivateXServer display_{1920, 1080};
  TempDir dir_;
  ManualClock clock_{1'772'445'600'000};  // Monday 2 March 2026, 10:00 UTC
};

TEST_F(GoldenTest, WideLayoutMatchesItsPicture) {
  const RgbaImage shot = render(false);
  check(shot, "wide.png");
  if (shot.width != 1360) return;
  // The places the layout fixes: the rail and its line, the five default panes' cards (work
  // area 94..1342 × 72..830) and the gaps between them, and pane 5 hidden.
  expect_pixels(shot, {
      {"rail", 30, 400, 20, 21, 30},
      {"rail's line", 75, 400, 47, 48, 64},
      {"rail's separator", 38, 68, 55, 56, 73},
      {"channels pane", 200, 400, 28, 29, 41},
      {"chat pane", 700, 500, 28, 29, 41},
      {"voice pane", 200, 760, 28, 29, 41},
      {"streams pane", 1030, 375, 28, 29, 41},
      {"events pane", 1150, 700, 28, 29, 41},
      {"the gap between streams and events", 1150, 396, 28, 29, 41, true},
      {"the gap between channels and chat", 361, 400, 28, 29, 41, true},
      {"the members pane is hidden: the gap shows", 1150, 396, 28, 29, 41, true},
      {"switcher", 700, 16, 20, 21, 30},
  });
}

TEST_F(GoldenTest, CompactLayoutMatchesItsPicture) {
  const RgbaImage shot = render(true);
  check(shot, "compact.png");
  if (shot.width != 1360) return;
  expect_pixels(shot, {
      {"header", 700, 5, 20, 21, 30},
      {"content", 700, 400, 28, 29, 41},
      {"navigation bar", 700, 840, 20, 21, 30},
      {"navigation bar's line", 700, 848 - 64, 47, 48, 64},
  });
}

}  // namespace
}  // namespace qv::test
