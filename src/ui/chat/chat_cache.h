// What the text channel view read from the store and the disk for the page on screen, kept
// until the page or the store changes: the reply previews, whether each attachment is stored,
// and the context bar's reply label. The store is read under the frame's lock, which the voice
// worker waits on, so these are read once per change, never per row and frame.
//
// Thread-safety: interface thread only (it lives in the App).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "ui/chat/attachment_picker.h"
#include "ui/chat/file_shares.h"
#include "ui/chat/notice_slot.h"
#include "ui/chat/message_rules.h"
#include "ui/mod/view_state.h"

namespace qv {

struct ChatCache {
  // What the cache was built for.
  std::optional<PageKey> page_key;
  std::int64_t store_changes = -1;
  std::size_t running_downloads = 0;

  // By the replying post's identifier.
  std::map<Id16, std::string> reply_previews;
  // By the offering post's identifier.
  std::map<Id16, AttachmentAction> attachments;
  // The page's layout at `layout_width`: each post's text height, and the day separator's
  // label before it (empty: none), for the local day `layout_today`.
  float layout_width = -1;
  std::int64_t layout_today = 0;
  std::vector<float> text_heights;
  std::vector<std::string> separators;
  // Each post's author name and time line, so that a frame formats nothing.
  std::vector<std::string> names;
  std::vector<std::string> times;

  // The context bar's label for a reply to `reply_label_for`.
  std::optional<Id16> reply_label_for;
  std::string reply_label;
  // The context bar's label for the attachment whose path is `attachment_label_for`.
  std::string attachment_label_for;
  std::string attachment_label;

  // After "Load earlier": the post that was at the top and how far below the scroll position
  // it stood, so that the longer page keeps it in place.
  std::optional<std::pair<Id16, float>> scroll_anchor;

  // The file dialog under way for an attachment, and the dialog it runs (zenity unless a test
  // put another here).
  std::optional<AttachmentPicker> picker;
  std::shared_ptr<AttachmentChooser> chooser;

  // Notices of the threads that save copies of received files, and the files being shared.
  std::shared_ptr<NoticeSlot> notices = std::make_shared<NoticeSlot>();
  FileShares shares;

  // Whether the composer had the keyboard focus last frame (its border shows it).
  bool composer_focused = false;

  // How many times the store was read for the cache; for tests and the bench.
  std::uint64_t store_reads = 0;
};

}  // namespace qv
