/*
 * Captures pictures from a Video4Linux camera and converts them to BGRA. open_camera first tries a
 * CameraSource that asks for MJPEG, then a new one that takes the device's current format. Opening
 * checks the device, settles the format, maps the driver's buffers into memory and starts
 * streaming. Each capture() then waits for a filled buffer, converts it in place and gives it back
 * to the driver. The destructor undoes whatever part of this was reached.
 */
#include "media/video/camera_capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "media/video/camera_frames.h"

namespace qv {
namespace {

constexpr std::uint32_t kWantedWidth = 1280;
constexpr std::uint32_t kWantedHeight = 720;
constexpr std::uint32_t kWantedFps = 30;
constexpr std::uint32_t kBufferCount = 4;
constexpr int kFrameTimeoutMs = 2000;

// Repeats a call that a signal interrupted, so EINTR is not mistaken for a camera failure.
int xioctl(int fd, unsigned long request, void* arg) {
  int result;
  do {
    result = ioctl(fd, request, arg);
  } while (result == -1 && errno == EINTR);
  return result;
}

// Reads errno, so it must run right after the call that failed, before anything else can change
// it.
std::string os_cause(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

struct Mapped {
  // mmap reports failure with MAP_FAILED and not with null, so that value stands for no mapping.
  void* start = MAP_FAILED;
  std::size_t length = 0;
};

class CameraSource final : public FrameSource {
 public:
  ~CameraSource() override { close_device(); }

  // Opens the device asking for MJPEG at 1280 × 720, or in its default format.
  Status open(const std::string& path, bool ask_mjpeg) {
    // Non-blocking mode keeps VIDIOC_DQBUF from waiting without limit; the waiting is done by
    // poll() in capture(), which has a timeout.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return fail(os_cause("cannot open the device"));
    v4l2_capability caps{};
    if (xioctl(fd_, VIDIOC_QUERYCAP, &caps) < 0) return fail(os_cause("not a camera"));
    if (!(caps.capabilities & V4L2_CAP_VIDEO_CAPTURE) ||
        !(caps.capabilities & V4L2_CAP_STREAMING)) {
      return fail("the device cannot stream pictures");
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ask_mjpeg) {
      format.fmt.pix.width = kWantedWidth;
      format.fmt.pix.height = kWantedHeight;
      format.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
      format.fmt.pix.field = V4L2_FIELD_ANY;
      if (xioctl(fd_, VIDIOC_S_FMT, &format) < 0) return fail(os_cause("format refused"));
      // A driver may accept the request yet substitute another format, so success alone does not
      // mean MJPEG.
      if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_MJPEG) return fail("no MJPEG format");
      v4l2_streamparm parm{};
      parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      parm.parm.capture.timeperframe = {1, kWantedFps};
      (void)xioctl(fd_, VIDIOC_S_PARM, &parm);  // a camera with a fixed rate keeps its own
    } else if (xioctl(fd_, VIDIOC_G_FMT, &format) < 0) {
      return fail(os_cause("no format"));
    }
    pixel_format_ = format.fmt.pix.pixelformat;
    if (pixel_format_ != V4L2_PIX_FMT_MJPEG && pixel_format_ != V4L2_PIX_FMT_YUYV) {
      return fail("unsupported picture format");
    }
    // The driver may also have adjusted the size, so the converters get its answer and not the
    // 1280 × 720 asked for.
    width_ = format.fmt.pix.width;
    height_ = format.fmt.pix.height;
    return start_streaming();
  }

  Status capture(BgraFrame& out) override {
    pollfd waiting{fd_, POLLIN, 0};
    // Waits at most two seconds; 0 means that no picture came in that time, and a negative result
    // is an error from poll itself.
    const int ready = poll(&waiting, 1, kFrameTimeoutMs);
    if (ready <= 0) {
      return fail(ready == 0 ? "Camera stopped sending pictures" : os_cause("camera"));
    }
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_DQBUF, &buffer) < 0) return fail(os_cause("Camera disconnected"));
    // The index comes from the driver and is checked before it selects a mapping.
    if (buffer.index >= buffers_.size()) return fail("Camera disconnected");
    const Mapped& mapped = buffers_[buffer.index];
    // Compressed pictures vary in length, so only the bytes used are read, and never more than the
    // mapping holds.
    const ByteSpan bytes(static_cast<const std::uint8_t*>(mapped.start),
                         std::min<std::size_t>(buffer.bytesused, mapped.length));
    // The converters read straight from the mapped buffer, so this must finish before the buffer
    // is queued again and the driver may overwrite it.
    Status converted = pixel_format_ == V4L2_PIX_FMT_MJPEG
                           ? mjpeg_to_bgra(bytes, width_, height_, out)
                           : yuyv_to_bgra(bytes, width_, height_, out);
    // The buffer goes back even when the conversion failed; otherwise each bad picture would leave
    // the driver one buffer fewer. A failure to queue it is reported in place of the conversion's
    // result.
    if (xioctl(fd_, VIDIOC_QBUF, &buffer) < 0) return fail(os_cause("Camera disconnected"));
    return converted;
  }

 private:
  Status start_streaming() {
    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count == 0) {
      return fail(os_cause("no buffers"));
    }
    // The driver may grant more or fewer buffers than the four requested and writes the real
    // number into count, so the loop follows that.
    for (std::uint32_t i = 0; i < request.count; ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) < 0) return fail(os_cause("no buffers"));
      Mapped mapped;
      mapped.length = buffer.length;
      mapped.start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                          buffer.m.offset);
      if (mapped.start == MAP_FAILED) return fail(os_cause("no buffers"));
      // Recorded before the buffer is queued, so that close_device() unmaps it even if queuing
      // fails.
      buffers_.push_back(mapped);
      if (xioctl(fd_, VIDIOC_QBUF, &buffer) < 0) return fail(os_cause("no buffers"));
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0) return fail(os_cause("cannot start"));
    streaming_ = true;
    return {};
  }

  // Handles a device that was opened only partly: streaming stops only if it started, and only the
  // buffers mapped so far are unmapped. Streaming ends before the unmapping, so the driver is done
  // with the buffers by then.
  void close_device() {
    if (fd_ < 0) return;
    if (streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    for (const Mapped& mapped : buffers_) munmap(mapped.start, mapped.length);
    buffers_.clear();
    ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  bool streaming_ = false;
  std::uint32_t pixel_format_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<Mapped> buffers_;
};

}  // namespace

Result<std::unique_ptr<FrameSource>> open_camera(const std::string& path) {
  auto first = std::make_unique<CameraSource>();
  if (first->open(path, /*ask_mjpeg=*/true)) return std::unique_ptr<FrameSource>(std::move(first));
  first.reset();  // the device is closed before the second attempt opens it again
  auto second = std::make_unique<CameraSource>();
  // When both attempts fail, only the second one's reason reaches the caller.
  if (Status opened = second->open(path, /*ask_mjpeg=*/false); !opened) {
    return fail("Could not open camera: " + opened.error().message);
  }
  return std::unique_ptr<FrameSource>(std::move(second));
}

Result<std::unique_ptr<FrameSource>> open_default_camera() {
  return open_camera(kDefaultCameraDevice);
}

}  // namespace qv
