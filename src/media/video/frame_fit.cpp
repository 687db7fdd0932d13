/*
 * Computes the size a frame gets in a box, scales it there, and converts between BGRA, I420 and
 * RGBA. fit_frame joins the first two steps: fitted_size validates the frame and picks the size,
 * then FrameScaler writes into its own buffer and a pointer to that buffer is returned. libyuv
 * does the scaling and the conversion to I420, while the way back to RGBA is written out with
 * lookup tables.
 */
#include "media/video/frame_fit.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>

namespace qv {
namespace {

// Rounds to the nearest even number instead of down: 1366 × 768 in a 640 × 360 box scales to a
// height of about 359.8, which becomes 360. Sides below 16 are raised to 16, so a very long, thin
// frame can lose its proportions.
std::uint32_t even_side(double side) {
  const auto even = static_cast<std::uint32_t>(2 * std::lround(side / 2));
  return std::max(even, kMinFrameSide);
}

std::uint8_t clamp_byte(int value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

const BgraFrame& FrameScaler::scale(const BgraFrame& frame, std::uint32_t width,
                                    std::uint32_t height) {
  // The returned reference is to out_, so the next call overwrites it; `frame` must not be that
  // same object.
  out_.width = width;
  out_.height = height;
  out_.pixels.resize(std::size_t{width} * height * 4);
  // libyuv's "ARGB" is B, G, R, A in memory: our byte order.
  libyuv::ARGBScale(frame.pixels.data(), static_cast<int>(frame.width * 4),
                    static_cast<int>(frame.width), static_cast<int>(frame.height),
                    out_.pixels.data(), static_cast<int>(width * 4), static_cast<int>(width),
                    static_cast<int>(height), libyuv::kFilterBox);
  return out_;
}

Result<FittedSize> fitted_size(const BgraFrame& frame, std::uint32_t box_width,
                               std::uint32_t box_height) {
  const auto side_ok = [](std::uint32_t side) {
    return side >= kMinFrameSide && side <= kMaxFrameSide;
  };
  // Rules out zero sides before the divisions below, and a pixel buffer that does not match the
  // size before libyuv reads it.
  if (!side_ok(frame.width) || !side_ok(frame.height) || !frame.well_formed()) {
    return fail("Invalid frame");
  }
  // A 1080 × 1920 frame in a 1280 × 720 box is measured against 720 × 1280 and comes out at
  // exactly that size.
  if (frame.width < frame.height && box_height < box_width) std::swap(box_width, box_height);
  // The smaller ratio makes both sides fit, and the 1.0 keeps small frames from being enlarged.
  const double scale =
      std::min({1.0, static_cast<double>(box_width) / frame.width,
                static_cast<double>(box_height) / frame.height});
  return FittedSize{even_side(frame.width * scale), even_side(frame.height * scale)};
}

Result<const BgraFrame*> fit_frame(const BgraFrame& frame, std::uint32_t box_width,
                                   std::uint32_t box_height, FrameScaler& scaler) {
  QV_TRY(const FittedSize size, fitted_size(frame, box_width, box_height));
  return &scaler.scale(frame, size.width, size.height);
}

void bgra_to_i420(const BgraFrame& frame, I420Picture& out) {
  // The size is set first because the chroma sizes and the u() and v() offsets are computed from
  // it. 640 × 360 takes 230400 bytes of Y and 57600 for each chroma plane.
  out.width = frame.width;
  out.height = frame.height;
  const std::size_t chroma = std::size_t{out.chroma_width()} * out.chroma_height();
  out.planes.resize(std::size_t{frame.width} * frame.height + 2 * chroma);
  libyuv::ARGBToI420(frame.pixels.data(), static_cast<int>(frame.width * 4), out.y(),
                     static_cast<int>(out.width), out.u(), static_cast<int>(out.chroma_width()),
                     out.v(), static_cast<int>(out.chroma_width()),
                     static_cast<int>(frame.width), static_cast<int>(frame.height));
}

void i420_to_rgba(PlaneView y, PlaneView u, PlaneView v, std::uint32_t width,
                  std::uint32_t height, RgbaPicture& out) {
  // The products of the formulas, one table per term, and a clamp table wide enough for every
  // sum they can make: the per-pixel work is then lookups and additions.
  struct Tables {
    std::array<int, 256> y298, v409, u100, v208, u516;
    // The sums shifted right by 8 run from -277 to 534, both reached in blue, so the index stays
    // within 107..918.
    std::array<std::uint8_t, 1024> clamp;  // index (sum >> 8) + 384
    Tables() {
      for (int i = 0; i < 256; ++i) {
        // The rounding term 128 is folded in here, so each channel gets it once. Y = 16 gives 128,
        // which shifts to 0; Y = 235 gives 65390, which shifts to 255.
        y298[i] = 298 * (i - 16) + 128;
        v409[i] = 409 * (i - 128);
        u100[i] = -100 * (i - 128);
        v208[i] = -208 * (i - 128);
        u516[i] = 516 * (i - 128);
      }
      for (int i = 0; i < 1024; ++i) clamp[i] = clamp_byte(i - 384);
    }
  };
  // Built once, on the first call; the language makes that initialisation thread-safe, and
  // afterwards the tables are just read.
  static const Tables t;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 4);
  std::uint8_t* pixel = out.pixels.data();
  const auto put = [&](int luma, int r_term, int g_term, int b_term) {
    // An arithmetic shift of a negative sum floors, as the formulas' >> does.
    pixel[0] = t.clamp[((luma + r_term) >> 8) + 384];
    pixel[1] = t.clamp[((luma + g_term) >> 8) + 384];
    pixel[2] = t.clamp[((luma + b_term) >> 8) + 384];
    pixel[3] = 255;
    pixel += 4;
  };
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* y_row = y.data + row * y.stride;
    // Rows 0 and 1 read chroma row 0, rows 2 and 3 read row 1; an odd last row has a chroma row to
    // itself.
    const std::uint8_t* u_row = u.data + (row / 2) * u.stride;
    const std::uint8_t* v_row = v.data + (row / 2) * v.stride;
    // Two pixels share one chroma sample: its terms are looked up once for both.
    for (std::uint32_t col = 0; col < width; col += 2) {
      const std::uint8_t cu = u_row[col / 2];
      const std::uint8_t cv = v_row[col / 2];
      const int r_term = t.v409[cv];
      const int g_term = t.u100[cu] + t.v208[cv];
      const int b_term = t.u516[cu];
      put(t.y298[y_row[col]], r_term, g_term, b_term);
      // With an odd width the last column has no partner. An extra put would shift all later rows,
      // as the output pointer simply runs on.
      if (col + 1 < width) put(t.y298[y_row[col + 1]], r_term, g_term, b_term);
    }
  }
}

}  // namespace qv
