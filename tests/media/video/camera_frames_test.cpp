// The camera's two picture formats, from fixtures made here: no camera is needed.
#include "media/video/camera_frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "media/video/test_pattern.h"
#include "picture_quality.h"

namespace qv {
namespace {

// `frame` as a JPEG of quality 95, the way a camera's MJPEG stream carries it.
Bytes to_jpeg(const BgraFrame& frame) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = frame.width;
  info.image_height = frame.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(frame.pixels.data()) +
                   std::size_t{info.next_scanline} * frame.width * 4;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

TEST(CameraFrames, MjpegDecodesToThePicture) {
  BgraFrame source;
  test_pattern(320, 180, 4, source);
  const Bytes jpeg = to_jpeg(source);
  BgraFrame out;
  ASSERT_TRUE(mjpeg_to_bgra(jpeg, 320, 180, out));
  ASSERT_EQ(out.width, 320u);
  ASSERT_TRUE(out.well_formed());
  RgbaPicture as_rgba{out.width, out.height, out.pixels};
  for (std::size_t i = 0; i < as_rgba.pixels.size(); i += 4) {
    std::swap(as_rgba.pixels[i], as_rgba.pixels[i + 2]);
  }
  // JPEG halves the chroma too, which the pattern's one-pixel lines feel most (about 29 dB).
  EXPECT_GT(test::psnr(source, as_rgba), 27.0);
  EXPECT_EQ(out.pixels[3], 255);
}

TEST(CameraFrames, MjpegRefusesWhatIsNotThePictureExpected) {
  BgraFrame source;
  test_pattern(64, 48, 0, source);
  const Bytes jpeg = to_jpeg(source);
  BgraFrame out;
  EXPECT_EQ(mjpeg_to_bgra(jpeg, 640, 480, out).error().message,
            "Camera frame has an unexpected size");
  EXPECT_EQ(mjpeg_to_bgra(Bytes(100, 0x42), 64, 48, out).error().message,
            "Camera frame could not be decoded");
  EXPECT_EQ(mjpeg_to_bgra({}, 64, 48, out).error().message, "Camera frame could not be decoded");
  EXPECT_FALSE(mjpeg_to_bgra(Bytes(jpeg.begin(), jpeg.begin() + 20), 64, 48, out));
}

TEST(CameraFrames, YuyvConvertsWithTheBt601Matrix) {
  // Two rows of Y0 U Y1 V: black and white, then a saturated red pair.
  const Bytes yuyv = {16, 128, 235, 128, 81, 90, 81, 240};
  BgraFrame out;
  ASSERT_TRUE(yuyv_to_bgra(yuyv, 2, 2, out));
  struct Expected {
    int b, g, r;
  };
  const Expected expected[] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {0, 0, 255}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(out.pixels[i * 4 + 0], expected[i].b, 3) << "pixel " << i;
    EXPECT_NEAR(out.pixels[i * 4 + 1], expected[i].g, 3) << "pixel " << i;
    EXPECT_NEAR(out.pixels[i * 4 + 2], expected[i].r, 3) << "pixel " << i;
    EXPECT_EQ(out.pixels[i * 4 + 3], 255);
  }
  EXPECT_EQ(yuyv_to_bgra(Bytes(7), 2, 2, out).error().message,
            "Camera frame has an unexpected size");
  EXPECT_FALSE(yuyv_to_bgra(Bytes(12), 3, 2, out));  // odd widths do not pack
}

}  // namespace
}  // namespace qv
