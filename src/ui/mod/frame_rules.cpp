/*
 * Pure arithmetic behind the frame update: sizes, clock readings and flags go in, and a layout
 * choice, a visibility answer, a delay or a width comes out, with no state kept between calls.
 */
#include "ui/mod/frame_rules.h"

#include <algorithm>

namespace qv {

bool is_compact(bool mobile, float width, float height, bool in_media) {
  return mobile || width < 934 || height < (in_media ? 563 : 527);
}

bool notice_visible(Instant set_at, Instant now) { return now - set_at < kNoticeDuration; }

std::chrono::milliseconds repaint_delay(const RepaintInputs& inputs, Instant now) {
  using std::chrono::milliseconds;
  milliseconds delay = inputs.save_pending ? kPendingSaveRepaint : milliseconds(kIdleRepaint);
  if (inputs.notice_set_at && notice_visible(*inputs.notice_set_at, now)) {
    // Rounded up so the frame lands at or after the notice's end: 4.2 ms left gives 5 ms, while 4
    // would draw it once more.
    const auto left = std::chrono::ceil<milliseconds>(*inputs.notice_set_at + kNoticeDuration - now);
    delay = std::min(delay, std::max(left, milliseconds(0)));
  }
  if (inputs.busy) delay = std::min(delay, milliseconds(kBusyRepaint));
  return delay;
}

// 400 points give 339; 491 or more give 430, and 266 or fewer give 205.
float modal_width(float screen_width) { return std::clamp(screen_width - 61, 205.0f, 430.0f); }

}  // namespace qv
