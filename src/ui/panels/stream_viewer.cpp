#include "ui/panels/stream_viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imgui.h"
#include "model/video_quality.h"
#include "ui/dialogs/actions/action_dialogs.h"
#include "ui/mod/app.h"
#include "ui/panels/panel_paint.h"
#include "ui/style/fonts.h"
#include "ui/style/theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace {

// The fills of "End live" and "Stop": danger red at alpha 28 and 30.
Rgba end_fill() { return straight_from_premultiplied(premultiplied(colour::kDanger, 28)); }
Rgba stop_fill() { return straight_from_premultiplied(premultiplied(colour::kDanger, 30)); }
constexpr Rgba kOnAccent{26, 20, 49, 255};
constexpr std::chrono::seconds kStallAfter{3};

std::string_view quality_label(std::uint8_t level) {
  return video_quality_preset(static_cast<VideoQuality>(std::min<std::uint8_t>(level, 2))).label;
}

// Copies `picture` into the texture `id` of `width` × `height`, making or remaking it when its
// size changed.
void copy_into_texture(TextureRegistry& registry, RgbaImage& image, TextureId& id, int& width,
                       int& height) {
  if (id != 0 && width == image.width && height == image.height) {
    registry.update(id, image);
    return;
  }
  registry.release(id);
  id = registry.upload("video", image);
  width = image.width;
  height = image.height;
}

void drop_texture(TextureRegistry& registry, TextureId& id, int& width, int& height) {
  if (id == 0) return;
  registry.release(id);
  id = 0;
  width = height = 0;
}

void end_own_stream(Node& node, ClientState& state) {
  // The worker's next tick sees the broadcast gone and stops the capture thread.
  node.end_broadcast();
  state.video_preview.reset();
}

std::string_view member_display_name(const ServerState& server, const PublicKey& key,
                                     std::uint8_t& avatar_index) {
  const auto found = server.find_member(key);
  if (const auto* card = std::get_if<const SignedContactCard*>(&*found)) {
    avatar_index = (*card)->card.profile.avatar_index;
    return (*card)->card.profile.display_name;
  }
  const Member* member = std::get<const Member*>(*found);
  avatar_index = member->profile.avatar_index;
  return member->profile.display_name;
}

void stream_row(App& app, Node& node, const ServerState& server, const PublicKey& key,
                const StreamInfo& stream, float x0, float x1) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const Box row{x0, at.y, x1, at.y + 66};
  ImGui::Dummy(ImVec2(x1 - x0, 66));
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  char id[80];
  std::snprintf(id, sizeof id, "stream/%02x%02x%02x%02x%02x", key.bytes[0], key.bytes[1],
                key.bytes[2], key.bytes[3], key.bytes[4]);
  const Hit h = hit_area(id, row);
  fill_rounded_rect(draw, row, 11, h.hovered ? colour::kWidgetHover : colour::kWidget);
  const float cy = (row.y0 + row.y1) / 2;
  std::uint8_t avatar_index = 0;
  const std::string_view name = member_display_name(server, key, avatar_index);
  avatar(app.textures.avatars, avatar_index, row.x0 + 27, cy, 35, colour::kDanger);
  const float w = std::max(row.width() - 97, 0.0f);
  paint_clipped_text(draw, {row.x0 + 56, row.y0 + 11, row.x0 + 56 + w, row.y0 + 32}, stream.title,
                     font_bold(15), 15, colour::kText);
  std::string second(name);
  second += "  \u00B7  ";
  if (const ChannelRecord* record = server.policy.channel_record(stream.channel)) {
    second += record->channel.name;
  }
  paint_clipped_text(draw, {row.x0 + 56, row.y0 + 32, row.x0 + 56 + w, row.y0 + 53}, second,
                     font_regular(13), 13, colour::kMutedText);
  paint_icon(row.x1 - 21, cy, 1723, 18, colour::kAccent);
  if (h.clicked) {
    if (Status watched = node.watch_stream(server.id(), key, static_cast<std::uint8_t>(app.playback_quality));
        !watched) {
      app.notify(watched.error().message);
    }
  }
}

}  // namespace

float stream_video_height(float pane_height, float width, int texture_width, int texture_height) {
  const float m = std::max(pane_height - 68, 62.0f);
  const float a = texture_width > 0 && texture_height > 0
                      ? static_cast<float>(texture_width) / static_cast<float>(texture_height)
                      : 16.0f / 9.0f;
  const float fitted = width / a;
  if (std::isnan(fitted)) return std::max(m, 46.0f);
  return std::max(std::min(m, fitted), 46.0f);
}

Box fit_frame(const Box& area, int texture_width, int texture_height) {
  if (texture_width <= 0 || texture_height <= 0) return {};
  const float tw = static_cast<float>(texture_width), th = static_cast<float>(texture_height);
  const float scale = std::min(area.width() / tw, area.height() / th);
  const float cx = (area.x0 + area.x1) / 2, cy = (area.y0 + area.y1) / 2;
  return {cx - tw * scale / 2, cy - th * scale / 2, cx + tw * scale / 2, cy + th * scale / 2};
}

std::string viewer_label(std::span<const std::uint8_t> levels, float row_width) {
  const std::size_t n = levels.size();
  std::string label = std::to_string(n) + (n == 1 ? " viewer" : " viewers");
  if (n == 0 || !(row_width >= 335)) return label;
  std::uint32_t kbps = 0;
  for (const std::uint8_t level : levels) {
    const auto quality = static_cast<VideoQuality>(std::min<std::uint8_t>(level, 2));
    kbps += video_quality_preset(quality).bits_per_second / 1000;
  }
  char target[48];
  if (kbps < 1000) {
    std::snprintf(target, sizeof target, "  \u00B7  %u kbps target", kbps);
  } else {
    std::snprintf(target, sizeof target, "  \u00B7  %.2f Mbps target", kbps / 1000.0);
  }
  return label + target;
}

std::vector<PublicKey> live_streamers(const ServerState& server) {
  std::vector<PublicKey> keys;
  for (const auto& [key, presence] : server.presences) {
    if (presence.stream) keys.push_back(key);
  }
  return keys;
}

void update_video_texture(App& app, ClientState& state) {
  TextureRegistry& registry = app.texture_registry();
  if (state.video_frame && state.video_frame->width > 0) {
    if (state.video_frame_serial != app.watched_video_serial || app.watched_video == 0) {
      const RgbaPicture& picture = *state.video_frame;
      RgbaImage& image = app.video_scratch;
      image.width = static_cast<int>(picture.width);
      image.height = static_cast<int>(picture.height);
      image.pixels.assign(picture.pixels.begin(), picture.pixels.end());
      copy_into_texture(registry, image, app.watched_video, app.watched_video_width,
                        app.watched_video_height);
      app.watched_video_serial = state.video_frame_serial;
    }
  } else {
    drop_texture(registry, app.watched_video, app.watched_video_width, app.watched_video_height);
  }
  if (state.video_preview && state.video_preview->well_formed() && state.video_preview->width > 0) {
    if (state.video_preview_serial != app.own_preview_serial || app.own_preview == 0) {
      const BgraFrame& preview = *state.video_preview;
      RgbaImage& image = app.video_scratch;
      image.width = static_cast<int>(preview.width);
      image.height = static_cast<int>(preview.height);
      image.pixels.resize(preview.pixels.size());
      for (std::size_t i = 0; i + 3 < preview.pixels.size(); i += 4) {
        image.pixels[i] = preview.pixels[i + 2];
        image.pixels[i + 1] = preview.pixels[i + 1];
        image.pixels[i + 2] = preview.pixels[i];
        image.pixels[i + 3] = 255;
      }
      copy_into_texture(registry, image, app.own_preview, app.own_preview_width,
                        app.own_preview_height);
      app.own_preview_serial = state.video_preview_serial;
    }
  } else {
    drop_texture(registry, app.own_preview, app.own_preview_width, app.own_preview_height);
  }
}

void show_stream_viewer(App& app, const Box& rect, ClientState& state, const ServerState& server,
                        bool may_go_live) {
  Node& node = *state.node;
  const auto& watched_stream = node.streams().watched();
  const auto& own = node.streams().broadcast();
  const bool watching = watched_stream && watched_stream->server == server.id();
  const bool broadcasting = own && own->server == server.id();

  const Box area{rect.x0 + 12, rect.y0 + 12, rect.x1 - 12, rect.y1 - 12};
  begin_scroll_area("streams", area);
  const float x0 = ImGui::GetCursorScreenPos().x;
  const float x1 = x0 + std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  ImDrawList& draw = *ImGui::GetWindowDrawList();

  if (watching || broadcasting) {
    const TextureId texture = watching ? app.watched_video : app.own_preview;
    const int tw = watching ? app.watched_video_width : app.own_preview_width;
    const int th = watching ? app.watched_video_height : app.own_preview_height;
    const float y = ImGui::GetCursorScreenPos().y;
    const float h = stream_video_height(rect.height(), x1 - x0, texture ? tw : 0, texture ? th : 0);
    const Box video{x0, y, x1, y + h};
    ImGui::Dummy(ImVec2(x1 - x0, h));
    fill_rounded_rect(draw, video, 9, {0, 0, 0, 255});
    if (texture != 0) {
      const Box frame = fit_frame(video, tw, th);
      draw.AddImageRounded(reinterpret_cast<ImTextureID>(texture), ImVec2(frame.x0, frame.y0),
                           ImVec2(frame.x1, frame.y1), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4);
    } else {
      text_centred(font_medium(15), 15, (x0 + x1) / 2, y + h / 2, "Connecting\u2026",
                   colour::kMutedText);
    }
    const Hit v = hit_area("video", video);
    if (v.hovered) hover_text("Double-click to maximize");
    if (v.double_clicked) {
      if (app.compact) {
        app.full_screen = true;
      } else {
        app.maximized_pane = app.maximized_pane == kNoPane ? std::uint8_t{kStreamsPane} : kNoPane;
      }
    }

    const float ry = ImGui::GetCursorScreenPos().y;
    const Box row{x0, ry, x1, ry + 36};
    ImGui::Dummy(ImVec2(x1 - x0, 36));
    if (watching) {
      if (filled_button({row.x0, row.y0, row.x0 + std::max(row.width() - 81, 0.0f), row.y1}, 1048,
                        quality_label(watched_stream->level), colour::kWidget, colour::kText)) {
        app.modal = playback_quality_dialog(watched_stream->streamer);
      }
      if (filled_button({row.x1 - 75, row.y0, row.x1, row.y1}, kNoIcon, "Stop",
                        stop_fill(), colour::kDanger)) {
        node.stop_watching();
      }
      if (state.video_frame_at && app.now() - *state.video_frame_at > kStallAfter) {
        const float wy = ImGui::GetCursorScreenPos().y;
        ImGui::Dummy(ImVec2(x1 - x0, 25));
        text_centred(font_medium(14), 14, (x0 + x1) / 2, wy + 12.5f, "Waiting for video\u2026",
                     colour::kWarning);
        app.request_repaint_after(std::chrono::milliseconds(500));
      }
    } else {
      const auto viewers = node.stream_viewers();
      std::vector<std::uint8_t> levels;
      levels.reserve(viewers.size());
      for (const auto& [key, level] : viewers) levels.push_back(level);
      text_left(font_medium(14), 14, row.x0 + 2, (row.y0 + row.y1) / 2,
                viewer_label(levels, row.width()), colour::kSoftText);
      if (filled_button({row.x1 - 112, row.y0, row.x1, row.y1}, 2013, "End live",
                        end_fill(), colour::kDanger)) {
        end_own_stream(node, state);
      }
    }
  }

  for (const PublicKey& key : live_streamers(server)) {
    // Read again: Stop above, or a row below whose watch failed, may have left none.
    const auto& now_watched = node.streams().watched();
    if (now_watched && now_watched->server == server.id() && now_watched->streamer == key) {
      continue;
    }
    if (!server.find_member(key)) continue;
    ImGui::Dummy(ImVec2(0, 8));
    stream_row(app, node, server, key, *server.presences.at(key).stream, x0, x1);
  }

  ImGui::Dummy(ImVec2(0, 8));
  const float fy = ImGui::GetCursorScreenPos().y;
  const Box foot{x0, fy, x1, fy + 36};
  if (!broadcasting && may_go_live && !watching) {
    ImGui::Dummy(ImVec2(x1 - x0, 36));
    if (filled_button(foot, 1882, "Go live", colour::kAccentFill, kOnAccent)) app.open_go_live(node);
  } else if (broadcasting && watching) {
    ImGui::Dummy(ImVec2(x1 - x0, 36));
    if (filled_button(foot, kNoIcon, "End my stream", end_fill(),
                      colour::kDanger)) {
      end_own_stream(node, state);
    }
  }
  end_scroll_area();
}

}  // namespace qv
