// PageUi: the widgets the management pages are drawn with, as calls a page makes top to
// bottom. ToolkitPageUi draws them with the program's shared widgets; a page's logic (which
// rows it shows, what a press submits) is the same whichever PageUi drives it.
//
// Every call claims its rows in the current layout. The bool results are "clicked this frame";
// the in-place arguments are edited while the user types, toggles or drags.
//
// Thread-safety: interface thread, inside a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/community.h"  // Rgba
#include "ui/widgets/avatar.h"

namespace qv {

// The state of one permission bit in a role's channel override.
enum class OverrideState : std::uint8_t { Deny, Inherit, Allow };

// The member page's header: avatar, name and the line under it.
struct MemberHeader {
  std::uint8_t avatar = 0;
  bool online = false;
  std::string_view name;
  std::string_view subtitle;
};

class PageUi {
 public:
  virtual ~PageUi() = default;

  // 5 points of space, then the text in bold 13 on a 19-point row.
  virtual void heading(std::string_view text) = 0;
  virtual void paragraph(std::string_view text) = 0;
  virtual void separator() = 0;
  virtual bool nav_row(std::string_view label, std::uint16_t icon, Rgba colour) = 0;
  // 6 points of space, then a filled button with the check glyph.
  virtual bool submit_row(std::string_view label) = 0;
  // The new state of the switch.
  virtual bool toggle(std::string_view label, bool on) = 0;
  virtual void text_field(std::string_view caption, std::string& text, std::string_view hint,
                          std::size_t limit) = 0;
  virtual void swatches(std::uint8_t& chosen) = 0;
  // The tab chosen now.
  virtual std::size_t tabs(std::span<const std::string_view> labels, std::size_t chosen) = 0;
  virtual void position_row(std::string_view label, std::uint16_t& value) = 0;
  // A drop-down showing `preview`: the index of the entry chosen this frame.
  virtual std::optional<std::size_t> drop_down(std::string_view id, std::string_view preview,
                                               std::span<const std::string_view> entries) = 0;
  // A permission's Deny / Inherit / Allow buttons: the state clicked this frame. `touched`
  // brightens the label (the bit is in the override's allow or deny bits).
  virtual std::optional<OverrideState> override_row(std::string_view label, OverrideState state,
                                                    bool touched) = 0;
  // True when the value changed this frame.
  virtual bool slider(std::string_view label, float& value) = 0;
  virtual void member_header(const MemberHeader& header) = 0;
  virtual void copy_to_clipboard(std::string_view text) = 0;
  // Rows between begin_id and end_id are told apart by `id` (two channels may share a name).
  virtual void begin_id(std::uint64_t id) = 0;
  virtual void end_id() = 0;
};

class ToolkitPageUi final : public PageUi {
 public:
  explicit ToolkitPageUi(TextureId avatars) : avatars_(avatars) {}

  void heading(std::string_view text) override;
  void paragraph(std::string_view text) override;
  void separator() override;
  bool nav_row(std::string_view label, std::uint16_t icon, Rgba colour) override;
  bool submit_row(std::string_view label) override;
  bool toggle(std::string_view label, bool on) override;
  void text_field(std::string_view caption, std::string& text, std::string_view hint,
                  std::size_t limit) override;
  void swatches(std::uint8_t& chosen) override;
  std::size_t tabs(std::span<const std::string_view> labels, std::size_t chosen) override;
  void position_row(std::string_view label, std::uint16_t& value) override;
  std::optional<std::size_t> drop_down(std::string_view id, std::string_view preview,
                                       std::span<const std::string_view> entries) override;
  std::optional<OverrideState> override_row(std::string_view label, OverrideState state,
                                            bool touched) override;
  bool slider(std::string_view label, float& value) override;
  void member_header(const MemberHeader& header) override;
  void copy_to_clipboard(std::string_view text) override;
  void begin_id(std::uint64_t id) override;
  void end_id() override;

 private:
  TextureId avatars_;
};

}  // namespace qv
