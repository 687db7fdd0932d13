/*
 * Turns one camera picture into BGRA in the caller's frame, resizing its buffer instead of
 * replacing it. The JPEG path leaves libjpeg's fatal errors by longjmp and turns them into a
 * failed Status; the YUYV path checks the length up front and converts in one libyuv call. Both
 * refuse a wrong size before they touch the output.
 */
#include "media/video/camera_frames.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <libyuv/convert_argb.h>

namespace qv {
namespace {

// The manager must stay the first member: libjpeg hands back a pointer to it, which on_jpeg_error
// casts to the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default handler ends the process.
void on_jpeg_error(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void quiet(j_common_ptr) {}

}  // namespace

Status mjpeg_to_bgra(ByteSpan jpeg, std::uint32_t width, std::uint32_t height, BgraFrame& out) {
  if (jpeg.empty()) return fail("Camera frame could not be decoded");
  // Zeroed so that jpeg_destroy_decompress finds no memory manager to release if
  // jpeg_create_decompress itself fails.
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = on_jpeg_error;
  error.manager.output_message = quiet;
  // Nothing below the jump point owns memory that the longjmp would skip: libjpeg's own is
  // released by jpeg_destroy_decompress.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return fail("Camera frame could not be decoded");
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  // Must come before decoding: the rows below are written into a buffer sized from the expected
  // width and height.
  if (info.image_width != width || info.image_height != height) {
    jpeg_destroy_decompress(&info);
    return fail("Camera frame has an unexpected size");
  }
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.pixels.data() + std::size_t{info.output_scanline} * width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  for (std::size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  return {};
}

Status yuyv_to_bgra(ByteSpan yuyv, std::uint32_t width, std::uint32_t height, BgraFrame& out) {
  // Two neighbouring pixels share one U and V in four bytes, so an odd width is refused. 640 × 480
  // needs 614400 bytes; extra bytes are ignored.
  if (width == 0 || height == 0 || width % 2 != 0 ||
      yuyv.size() < std::size_t{width} * height * 2) {
    return fail("Camera frame has an unexpected size");
  }
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 4);
  libyuv::YUY2ToARGB(yuyv.data(), static_cast<int>(width * 2), out.pixels.data(),
                     static_cast<int>(width * 4), static_cast<int>(width),
                     static_cast<int>(height));
  return {};
}

}  // namespace qv
