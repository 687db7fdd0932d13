// The numbers the frame update decides by, as pure functions so they are tested on their own:
// when the window is compact, how long a notice shows, when the next frame is due, how wide the
// dialog window is.
//
// Thread-safety: pure functions.
#pragma once

#include <chrono>
#include <optional>

namespace qv {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kNoticeDuration{5};
inline constexpr std::chrono::milliseconds kSaveQuietPeriod{250};
inline constexpr std::chrono::seconds kIdleRepaint{15};
inline constexpr std::chrono::milliseconds kPendingSaveRepaint{260};
inline constexpr std::chrono::seconds kBusyRepaint{1};

// Compact (one pane at a time): started with --mobile, narrower than 934 points, or lower than
// 527 points (563 while the user is in voice, watching or broadcasting, which adds the
// activity strip).
bool is_compact(bool mobile, float width, float height, bool in_media);

// Whether a notice set at `set_at` still shows at `now`.
bool notice_visible(Instant set_at, Instant now);

struct RepaintInputs {
  bool save_pending = false;  // a layout change or a draft waits for its quiet period
  std::optional<Instant> notice_set_at;
  bool busy = false;  // broadcasting, joining, or node notices waiting to be shown
};

// How long until the next frame when nothing happens meanwhile: 15 s when nothing waits,
// 260 ms while a save waits, no later than the shown notice's end, at most 1 s while busy.
std::chrono::milliseconds repaint_delay(const RepaintInputs& inputs, Instant now);

// The dialog window's width on a screen `screen_width` points wide.
float modal_width(float screen_width);

}  // namespace qv
