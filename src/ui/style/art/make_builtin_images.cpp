// Draws the program's four built-in pictures and writes each as a PNG:
//
//   make_builtin_images OUT_FOLDER
//
// quorveline.png (the 512 × 512 window icon and logo), avatars.png (a 4 × 3 sheet of 128-point
// avatars), twilight.png (the greeting picture) and tv.png (the picture of an empty stream).
// The pictures are drawn from shapes here at build time rather than kept as binary files, so
// what they look like is reviewable as code. Every shape is anti-aliased from its signed
// distance; the output is the same on every run.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace {

struct Rgb {
  float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height), pixels_(width * height * 4, 0) {}

  // Paints `color` at `opacity` wherever `distance` (negative inside) covers a pixel centre,
  // with one pixel of soft edge.
  void fill(const std::function<float(float, float)>& distance,
            const std::function<Rgb(float, float)>& color, float opacity = 1) {
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        const float coverage = std::clamp(0.5f - distance(px, py), 0.0f, 1.0f) * opacity;
        if (coverage <= 0) continue;
        blend(x, y, color(px, py), coverage);
      }
    }
  }
  void fill(const std::function<float(float, float)>& distance, Rgb color, float opacity = 1) {
    fill(distance, [color](float, float) { return color; }, opacity);
  }

  bool write(const std::string& path) const {
    return stbi_write_png(path.c_str(), width_, height_, 4, pixels_.data(), width_ * 4) != 0;
  }

 private:
  void blend(int x, int y, Rgb color, float alpha) {
    std::uint8_t* p = &pixels_[(y * width_ + x) * 4];
    const float dst_alpha = p[3] / 255.0f;
    const float out_alpha = alpha + dst_alpha * (1 - alpha);
    auto channel = [&](std::uint8_t dst, float src) {
      const float value = (src * alpha + dst * dst_alpha * (1 - alpha)) / out_alpha;
      return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f)));
    };
    p[0] = channel(p[0], color.r);
    p[1] = channel(p[1], color.g);
    p[2] = channel(p[2], color.b);
    p[3] = static_cast<std::uint8_t>(std::lround(out_alpha * 255));
  }

  int width_, height_;
  std::vector<std::uint8_t> pixels_;
};

// Signed distances, negative inside.
float circle(float x, float y, float cx, float cy, float r) { return std::hypot(x - cx, y - cy) - r; }

float rounded_box(float x, float y, float x0, float y0, float x1, float y1, float r) {
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const float hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
  const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
  return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
}

float capsule(float x, float y, float ax, float ay, float bx, float by, float r) {
  const float pax = x - ax, pay = y - ay, bax = bx - ax, bay = by - ay;
  const float h = std::clamp((pax * bax + pay * bay) / (bax * bax + bay * bay), 0.0f, 1.0f);
  return std::hypot(pax - bax * h, pay - bay * h) - r;
}

constexpr Rgb kInk{26, 20, 49};
constexpr Rgb kLight{242, 240, 251};
constexpr Rgb kAccent{186, 169, 255};
constexpr Rgb kAccentFill{165, 143, 255};

bool draw_icon(const std::string& folder) {
  Canvas canvas(512, 512);
  canvas.fill([](float x, float y) { return rounded_box(x, y, 16, 16, 496, 496, 112); },
              [](float x, float y) {
                return mix(kAccentFill, Rgb{84, 62, 180}, std::clamp((x + y) / 1024.0f, 0.0f, 1.0f));
              });
  // A ring with a tail: the letter of the name, drawn as a speech bubble's outline.
  canvas.fill([](float x, float y) { return std::fabs(circle(x, y, 250, 244, 128)) - 34; }, kLight);
  canvas.fill([](float x, float y) { return capsule(x, y, 318, 318, 384, 388, 34); }, kLight);
  canvas.fill([](float x, float y) { return circle(x, y, 250, 244, 40); }, kAccent);
  return canvas.write(folder + "/quorveline.png");
}

bool draw_avatars(const std::string& folder) {
  constexpr int kTile = 128;
  constexpr std::array<Rgb, 12> kColours = {{
      {186, 169, 255}, {98, 224, 180}, {255, 199, 121}, {120, 190, 253},
      {247, 157, 196}, {255, 122, 141}, {166, 217, 133}, {140, 200, 220},
      {214, 170, 120}, {170, 150, 230}, {250, 170, 140}, {130, 210, 160},
  }};
  Canvas canvas(4 * kTile, 3 * kTile);
  for (int index = 0; index < 12; ++index) {
    const float ox = (index % 4) * kTile, oy = (index / 4) * kTile;
    const float cx = ox + kTile / 2.0f, cy = oy + kTile / 2.0f;
    const Rgb colour = kColours[index];
    canvas.fill([=](float x, float y) { return circle(x, y, cx, cy, 60); }, colour);
    // Each avatar gets its own face: eye spacing, eye size and mouth width vary with the index.
    const float spread = 17 + (index % 3) * 4;
    const float eye = 6 + (index % 2) * 2;
    canvas.fill([=](float x, float y) {
      return std::min(circle(x, y, cx - spread, cy - 10, eye), circle(x, y, cx + spread, cy - 10, eye));
    }, kInk);
    const float mouth = 16 + (index % 4) * 3;
    canvas.fill([=](float x, float y) {
      // The lower half of a ring: a smile.
      const float ring = std::fabs(circle(x, y, cx, cy + 8, mouth)) - 3.5f;
      return std::max(ring, cy + 12 - y);
    }, kInk);
    if (index % 3 == 2) {  // a tuft of hair on every third one
      canvas.fill([=](float x, float y) { return capsule(x, y, cx - 14, cy - 46, cx + 14, cy - 46, 7); },
                  mix(colour, kInk, 0.45f));
    }
  }
  return canvas.write(folder + "/avatars.png");
}

bool draw_twilight(const std::string& folder) {
  constexpr int kWidth = 960, kHeight = 540;
  Canvas canvas(kWidth, kHeight);
  canvas.fill([](float, float) { return -1.0f; }, [](float, float y) {
    return mix(Rgb{26, 25, 42}, Rgb{96, 70, 150}, std::clamp(y / kHeight, 0.0f, 1.0f));
  });
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0f;
  };
  for (int i = 0; i < 140; ++i) {
    const float x = next() * kWidth, y = next() * kHeight * 0.6f, r = 0.6f + next() * 1.6f;
    canvas.fill([=](float px, float py) { return circle(px, py, x, y, r); }, kLight, 0.4f + next() * 0.6f);
  }
  // A crescent moon: a disc with a disc cut out of it.
  canvas.fill([](float x, float y) {
    return std::max(circle(x, y, 742, 128, 46), -circle(x, y, 764, 114, 40));
  }, Rgb{255, 232, 196});
  auto hills = [](float base, float height, float wave, float phase) {
    return [=](float x, float y) {
      // Negative below the ridge line: the hill is what lies under it.
      return base - height * std::sin(x / wave + phase) - y;
    };
  };
  canvas.fill(hills(420, 34, 120, 0.5f), Rgb{54, 48, 83});
  canvas.fill(hills(470, 26, 90, 2.1f), Rgb{39, 40, 56});
  canvas.fill(hills(510, 18, 70, 4.0f), Rgb{20, 21, 30});
  return canvas.write(folder + "/twilight.png");
}

bool draw_tv(const std::string& folder) {
  Canvas canvas(320, 240);
  canvas.fill([](float x, float y) {
    return std::min(capsule(x, y, 160, 54, 112, 10, 3), capsule(x, y, 160, 54, 214, 14, 3));
  }, Rgb{151, 154, 178});
  canvas.fill([](float x, float y) { return rounded_box(x, y, 30, 52, 290, 222, 26); }, Rgb{55, 56, 73});
  canvas.fill([](float x, float y) { return rounded_box(x, y, 48, 68, 236, 206, 18); },
              [](float x, float y) {
                const float glow = std::clamp(1 - std::hypot(x - 142, y - 137) / 120, 0.0f, 1.0f);
                return mix(Rgb{28, 29, 41}, Rgb{84, 70, 140}, glow);
              });
  canvas.fill([](float x, float y) { return circle(x, y, 263, 100, 11); }, kAccent);
  canvas.fill([](float x, float y) { return circle(x, y, 263, 136, 11); }, Rgb{98, 224, 180});
  canvas.fill([](float x, float y) {
    return std::min(capsule(x, y, 254, 170, 272, 170, 2.5f), capsule(x, y, 254, 182, 272, 182, 2.5f));
  }, Rgb{119, 123, 149});
  return canvas.write(folder + "/tv.png");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_builtin_images OUT_FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const bool ok = draw_icon(folder) && draw_avatars(folder) && draw_twilight(folder) && draw_tv(folder);
  if (!ok) std::fprintf(stderr, "make_builtin_images: could not write into %s\n", folder.c_str());
  return ok ? 0 : 1;
}
