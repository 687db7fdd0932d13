/*
 * Draws the open text channel's pane anew each frame and acts on what the user clicks in it. The
 * page, the chat cache and a finished file dialog are brought up to date first, because the layout
 * reads them. The composer's height is then measured, the optional bars are stacked downward from
 * the top and upward from the composer, and the space left between them goes to the message list,
 * a short notice or the greeting. The composer comes last, with the same delivery route that the
 * delivery line used.
 */
#include "ui/chat/channel_view.h"

#include <algorithm>
#include <cstdio>

#include "imgui.h"
#include "model/permissions.h"
#include "ui/chat/composer.h"
#include "ui/chat/message_list.h"
#include "ui/chat/view_rules.h"
#include "ui/events/event_planner.h"
#include "ui/mod/app.h"
#include "ui/panels/panel_paint.h"
#include "ui/shell/modal_host.h"
#include "ui/style/fonts.h"
#include "ui/style/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace {

constexpr Rgba kBlue{120, 190, 253, 255};

ImDrawList& draw_list() { return *ImGui::GetWindowDrawList(); }

// Places picture, title and subtitle, then either the cards or a single button, from a height
// budget. In an 800 by 600 area the padding is 28 and w is 744; the picture's height is the
// smallest of about 252, 240 and 270, so 240. If the greeting is tall, b is 238, and the 122 left
// over times 0.39 puts the top about 48 below the area's.
void greeting(App& app, Node& node, const ServerState& server, const Channel& channel,
              const Box& area) {
  const Policy& policy = server.policy.policy;
  const bool first = !server.policy.channels.empty() &&
                     server.policy.channels.front().channel.id == channel.id;
  const bool fresh = fresh_server(policy.members.size(), node.is_owner(server), first);
  const bool tall = greeting_tall(fresh, area.height());
  const float p = area.width() > 440 ? 28 : 17;
  const float w = std::max(1.0f, area.width() - 2 * p);
  const float x0 = area.x0 + p;
  // A height of 290 or less gives no picture. The title's place further down depends on this
  // height alone, not on whether the texture is loaded.
  const float h_img = area.height() > 290 ? std::min({w / 2.95f, 0.4f * area.height(), 270.0f}) : 0;
  const float b = tall ? (w >= 405 ? 238.0f : 272.0f) : 142.0f;
  const float top = area.y0 + std::clamp((area.height() - b - h_img) * 0.39f, 7.0f, 80.0f);
  ImDrawList& draw = draw_list();
  if (h_img > 0 && app.textures.greeting != 0) {
    // The 3:1 picture, cropped about its centre to the rect's shape.
    const float rect_ratio = w / h_img;
    float u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    // A rect narrower than 3:1 loses the picture's sides, any other its top and bottom, so the
    // picture is never stretched. At 744 by 240 the ratio is 3.1, keep is about 0.968 and v runs
    // from 0.016 to 0.984.
    if (rect_ratio < 3) {
      const float keep = rect_ratio / 3;
      u0 = (1 - keep) / 2, u1 = 1 - u0;
    } else {
      const float keep = 3 / rect_ratio;
      v0 = (1 - keep) / 2, v1 = 1 - v0;
    }
    draw.AddImageRounded(reinterpret_cast<ImTextureID>(app.textures.greeting), ImVec2(x0, top),
                         ImVec2(x0 + w, top + h_img), ImVec2(u0, v0), ImVec2(u1, v1),
                         IM_COL32_WHITE, 14);
    outline_rounded_rect(draw, {x0, top, x0 + w, top + h_img}, 14, colour::kLineStrong);
  }
  const float title_mid = h_img > 0 ? top + h_img + 39 : top + 20;
  char title_buffer[200];
  const std::string_view title = greeting_title(fresh, policy.name, channel.name, title_buffer);
  const float title_size = w >= 405 ? 29 : 23;
  paint_clipped_text(draw, {x0, title_mid - 21, x0 + w, title_mid + 21}, title,
                     font_bold(title_size), title_size, colour::kText);
  char subtitle_buffer[200];
  const std::string_view subtitle = greeting_subtitle(fresh, channel.topic, channel.name, subtitle_buffer);
  ImFont* body = font_regular(15.5f);
  // Measured with the same font, size and wrap width as the AddText below, so that y lands under
  // the last wrapped line however long the topic is.
  const ImVec2 sub = body->CalcTextSizeA(15.5f, FLT_MAX, w, subtitle.data(),
                                         subtitle.data() + subtitle.size());
  draw.AddText(body, 15.5f, ImVec2(x0, title_mid + 25 - 15.5f / 2), packed_rgba(colour::kMutedText),
               subtitle.data(), subtitle.data() + subtitle.size(), w);
  float y = title_mid + 25 - 15.5f / 2 + sub.y + 24;

  if (tall) {
    struct Card {
      const char* label;
      std::uint16_t icon;
      Rgba colour;
    };
    const Card cards[3] = {{"Invite friends", 2385, colour::kAccent},
                           {"Plan an event", 382, colour::kWarning},
                           {"Customize your server", 1979, kBlue}};
    const float card_h = area.height() > 544 ? 51 : 43;
    for (int i = 0; i < 3; ++i) {
      const Box card{x0, y, x0 + w, y + card_h};
      // Cards have equal heights, so once one would come closer than 8 to the area's bottom the
      // later ones cannot fit either.
      if (card.y1 > area.y1 - 8) break;
      // The three hit areas share the name "card"; the index on the ID stack keeps them apart.
      ImGui::PushID(i);
      const Hit h = hit_area("card", card);
      ImGui::PopID();
      if (h.hovered) fill_rounded_rect(draw, {card.x0 - 7, card.y0, card.x1 + 7, card.y1}, 9, colour::kWidget);
      const float m = (card.y0 + card.y1) / 2;
      Rgba tint = cards[i].colour;
      tint.a = 24;
      fill_rounded_rect(draw, {card.x0, m - 16, card.x0 + 32, m + 16}, 10, tint);
      paint_icon(card.x0 + 16, m, cards[i].icon, 17, cards[i].colour);
      text_left(font_medium(15), 15, card.x0 + 46, m, cards[i].label, colour::kSoftText);
      paint_icon(card.x1 - 11, m, 483, 16, h.hovered ? colour::kText : colour::kFaintText);
      if (h.clicked) {
        if (i == 0) app.open_invite_friends(node);
        if (i == 1) open_event_planner(app, node, std::nullopt);
        if (i == 2) app.modal = server_settings_dialog(server);
      }
      y += card_h + 2;
    }
    return;
  }
  // The short greeting offers just this button, and only to a member who may invite and when its
  // 36 units of height still fit.
  if (policy.has_server_permission(node.device_public_key(), INVITE_MEMBERS) && y + 36 <= area.y1) {
    if (filled_button({x0, y, x0 + 155, y + 36}, 2385, "Invite friends", colour::kAccentFill,
                      widget_colour::kDarkText)) {
      app.open_invite_friends(node);
    }
  }
}

// Gathers what delivery_line needs to choose its text, so that the choice itself needs neither App
// nor Node. Tracking and the error are asked for the whole server, the other mailbox facts for
// this channel.
DeliveryFacts delivery_facts(const App& app, Node& node, std::uint64_t server, std::uint64_t channel,
                             DeliveryRoute route) {
  DeliveryFacts f;
  f.awaiting_receipt = awaiting_receipt_in(app, server, channel);
  f.attachment = app.view.attachment.has_value();
  f.route = route;
  f.mailbox_tracked = node.mailbox_tracks_server(server);
  f.mailbox_full = node.channel_mailbox_full(server, channel);
  f.needs_key_refresh = node.channel_needs_key_refresh(server, channel);
  f.mailbox_ready = node.mailbox_ready(server, channel);
  f.mailbox_error = node.mailbox_has_error(server);
  return f;
}

void delivery_row(App& app, const DeliveryLine& line, float x0, float x1, float y0) {
  const float m = y0 + 10.5f;
  paint_icon(x0 + 10, m, line.icon, 13, line.colour);
  ImFont* font = font_medium(12.5f);
  // The button is measured before the text is painted, because the text is clipped to end 25 short
  // of it. With x1 at 700 and a button 60 wide, the text stops at 612 and the button spans 637 to
  // 697.
  const float button_width =
      line.button.empty() ? 0
                          : font->CalcTextSizeA(12.5f, FLT_MAX, 0, line.button.data(),
                                                line.button.data() + line.button.size())
                                .x;
  paint_clipped_text(draw_list(), {x0 + 23, y0, std::max(x0 + 23, x1 - button_width - 28), y0 + 21},
                     line.text, font, 12.5f, colour::kMutedText);
  if (line.button.empty()) return;
  const Box button{x1 - 3 - button_width, y0, x1 - 3, y0 + 21};
  const Hit h = hit_area("delivery", button);
  text_right(font, 12.5f, x1 - 3, m, line.button, colour::kAccent);
  if (h.clicked) app.modal = plain_modal(ModalKind::EncryptedMailbox);
}

}  // namespace

void show_channel_view(App& app, const Box& rect, Node& node, const ServerState& server) {
  ViewState& view = app.view;
  // Null when no channel is open, when the open one belongs to another server, or when the policy
  // has no record of it. The pane then shows only the sentence below, and a finished file dialog
  // stays in its slot.
  const ChannelRecord* record =
      view.open_channel && view.open_channel->first == server.id()
          ? server.policy.channel_record(view.open_channel->second)
          : nullptr;
  if (record == nullptr) {
    text_centred(font_medium(15), 15, (rect.x0 + rect.x1) / 2, (rect.y0 + rect.y1) / 2,
                 "No visible text channels", colour::kMutedText);
    return;
  }
  const Channel& channel = record->channel;
  const std::uint64_t server_id = server.id();
  // The loaded page may still belong to the channel shown before. It is replaced ahead of
  // refresh_chat_cache, which prepares previews and labels for the page on screen.
  if (!view.page_key || view.page_key->server != server_id || view.page_key->channel != channel.id) {
    app.refresh_view(node);
  }
  refresh_chat_cache(app, node, server);
  take_picker_result(app);

  const PublicKey& self = node.device_public_key();
  const bool can_send = server.policy.policy.can(self, channel, SEND_MESSAGES, node.clock());
  const DeliveryRoute route = node.channel_delivery_route(server_id, channel.id);

  const float m = rect.width() > 450 ? 19 : 11;
  const float x0 = rect.x0 + m, x1 = x0 + std::max(0.0f, rect.width() - 2 * m);

  // The composer's height comes first: everything else stacks above it.
  const ChannelKey key{server_id, channel.id};
  // Stays zero for an empty draft. The wrap width gives up 134 where the composer gives up 125 (45
  // on the left with the attach button, 80 on the right), so the estimate wraps slightly earlier
  // than the editor does.
  float draft_height = 0;
  if (can_send) {
    const std::string& text = view.draft(key).text;
    if (!text.empty()) {
      draft_height = font_regular(15)
                         ->CalcTextSizeA(15, FLT_MAX, std::max(rect.width() - 2 * m - 134, 10.0f),
                                         text.data(), text.data() + text.size())
                         .y;
    }
  }
  const float composer_h = composer_height(rect.height(), draft_height);
  const Box composer{x0, rect.y1 - 18 - composer_h, x1, rect.y1 - 18};

  ImDrawList& draw = draw_list();
  float top = rect.y0;
  if (view.search_text) {
    const Box field{x0, rect.y0 + 10, x1 - 37, rect.y0 + 47};
    // The shell asks for the search field when it opens the search; a focus request with the
    // search open goes to it too.
    if (view.focus_request || view.search_focus_request) {
      // SetKeyboardFocusHere applies to the next widget submitted, so nothing may come between it
      // and the text field. Both requests are cleared together, or the field would take the focus
      // again in the next frame.
      ImGui::SetCursorScreenPos(ImVec2(field.x0, field.y0));
      ImGui::SetKeyboardFocusHere();
      view.focus_request = false;
      view.search_focus_request = false;
    }
    text_field_in_rect(field, "search", *view.search_text, "Search this channel", 120, false);
    if (icon_button(field.x1 + 20, (field.y0 + field.y1) / 2, 30, 2496, "Close search",
                    colour::kMutedText)) {
      // The text field above has already used the string, so it can be dropped here. The list
      // still starts below the field in this frame and moves up in the next.
      view.search_text.reset();
    }
    top = field.y1 + 8;
  }
  if (view.pinned_only) {
    const Box banner{x0, top + 3, x1, top + 33};
    fill_rounded_rect(draw, banner, 8, colour::kChosen);
    text_left(font_medium(14), 14, x0 + 11, (banner.y0 + banner.y1) / 2, "Pinned messages",
              colour::kAccent);
    if (icon_button(x1 - 16, (banner.y0 + banner.y1) / 2, 26, 2496, "Show all messages",
                    colour::kAccent)) {
      view.pinned_only = false;
    }
    top = banner.y1 + 5;
  }

  // The lowest y still free; each row drawn above the composer lowers this value. With the
  // composer's top at 600, the delivery line starts at 570 and the stack becomes 566; a context
  // bar then takes 532 to 563 and leaves 532.
  float stack = composer.y0 - 9;
  if (can_send) {
    const float line_top = composer.y0 - 9 - 21;
    delivery_row(app, delivery_line(delivery_facts(app, node, server_id, channel.id, route)), x0,
                 x1, line_top);
    stack = line_top - 4;
  }

  // The typing line: members whose presence says they type here. Presences do not carry a
  // typing channel yet, so the line stays empty until they do.
  const std::string typing = typing_sentence({});
  if (!typing.empty()) {
    paint_clipped_text(draw, {x0 + 5, stack - 19, x1, stack}, typing, font_medium(12), 12,
                       colour::kMutedText);
    stack -= 19;
  }

  // One bar serves all three states: an attachment's label wins over a reply's, and a reply's over
  // an edit's. Cancel clears all three, whichever label was showing.
  if (view.attachment || view.reply_to || view.editing) {
    const Box bar{x0, stack - 3 - 31, x1, stack - 3};
    fill_rounded_rect(draw, bar, 8, colour::kChosen);
    // Drawn from a view: the labels live in the cache and are made again only on a change.
    std::string_view label;
    if (view.attachment) {
      ChatCache& cache = app.chat_cache;
      // Compared by the whole path, so two files of the same name in different folders each renew
      // the label.
      if (cache.attachment_label_for != view.attachment->native()) {
        cache.attachment_label_for = view.attachment->native();
        cache.attachment_label = "Attach  \u00B7  " + view.attachment->filename().string();
      }
      label = cache.attachment_label;
    } else if (view.reply_to) {
      label = app.chat_cache.reply_label;
    } else {
      label = "Editing message";
    }
    paint_clipped_text(draw, {x0 + 10, bar.y0, x0 + 10 + std::max(0.0f, bar.width() - 45), bar.y1},
                       label, font_medium(13), 13, colour::kAccent);
    if (icon_button(x1 - 15, (bar.y0 + bar.y1) / 2, 27, 2496, "Cancel", colour::kAccent)) {
      // Tested before the resets below, since it decides whether the draft goes too. Cancelling a
      // reply or an attachment leaves the typed text alone.
      if (view.editing) {
        // The stored draft holds the post's text too: it goes with the next save, or it would
        // come back after a restart as a plain draft that Enter posts again.
        view.composer_drafts.erase(key);
        view.note_draft_changed(key, app.now());
      }
      view.editing.reset();
      view.attachment.reset();
      view.reply_to.reset();
    }
    stack = bar.y0;
  }

  // In a very low pane the rows from above and below can meet; the max then gives an area of
  // height zero rather than a negative one.
  const Box area{rect.x0, top, rect.x1, std::max(top, stack)};
  // Moved out so that the list walks a page of its own while its actions may change the view. It
  // is put back below only if nothing has filled channel_page meanwhile; otherwise the newer page
  // wins.
  std::vector<Post> page = std::move(view.channel_page);
  const bool scroll = view.scroll_to_bottom;
  // Cleared before the list runs, so a request to scroll made while it is drawn survives for the
  // next frame.
  view.scroll_to_bottom = false;
  if (!page.empty()) {
    char salt[64];
    // Both ids are in the name, which gives each channel a scroll area of its own. Two 20-digit
    // ids make 50 characters, within the buffer.
    std::snprintf(salt, sizeof salt, "messages/%llu/%llu", static_cast<unsigned long long>(server_id),
                  static_cast<unsigned long long>(channel.id));
    begin_scroll_area(salt, area);
    show_message_list(page, app, node, server, scroll);
    end_scroll_area();
  } else if (view.search_text || view.pinned_only) {
    // An empty page under a filter does not mean an empty channel, so the greeting is kept for the
    // unfiltered case.
    text_centred(font_medium(15), 15, (area.x0 + area.x1) / 2, (area.y0 + area.y1) / 2,
                 view.pinned_only ? "No pinned messages" : "No matching messages",
                 colour::kMutedText);
  } else {
    greeting(app, node, server, channel, area);
  }
  // The list may have changed the page size; the page itself comes back as it was.
  if (view.channel_page.empty()) view.channel_page = std::move(page);

  // Sending can clear the draft, reply and attachment, so it happens after the rows above have
  // drawn them.
  show_composer(app, node, server, channel, composer, can_send, route);
}

}  // namespace qv
