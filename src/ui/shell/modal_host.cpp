#include "ui/shell/modal_host.h"

#include <algorithm>
#include <array>

#include "imgui.h"
#include "imgui_internal.h"
#include "model/socket_address.h"
#include "ui/mod/app.h"
#include "ui/mod/frame_rules.h"
#include "ui/style/fonts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"

namespace qv {

namespace {

constexpr std::array<std::uint16_t, kModalKindCount> kIcons = {
    1263,  // Your servers
    1734,  // Add a server
    2385,  // Invite friends
    2388,  // Your profile
    1852,  // Profile backup
    1979,  // Voice settings
    1909,  // Server settings
    1386,  // Encrypted mailbox
    1144,  // Channel settings
    1238,  // Role permissions
    2388,  // Member profile
    157,   // Voice channels
    1882,  // Go live
    1048,  // Playback quality
    376,   // Event planner
    370,   // Event details
    1443,  // Message
    1333,  // Open external link?
    829,   // Please confirm
};

}  // namespace

Result<bool> empty_dialog_body(Modal&, ClientState&) { return false; }

std::uint16_t modal_icon(ModalKind kind) { return kIcons[static_cast<std::size_t>(kind)]; }

bool draw_modal(App& app, Modal& modal, ClientState& state, const DialogBody& body,
                float screen_width, float screen_height, bool& changed) {
  const float width = modal_width(screen_width);
  ImGui::SetNextWindowPos(ImVec2(screen_width / 2, screen_height / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, screen_height * 0.9f));
  bool open = true;
  ImGui::Begin("dialog", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoCollapse);
  // A click on a pane behind must not lift that pane over the dialog. While a drop-down of the
  // dialog is open it stays in front: lifting the dialog over it would hide the list and give
  // its clicks to the dialog.
  if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  }
  // Header: icon, title, Close.
  const Box header = full_width_row(35);
  const float cy = (header.y0 + header.y1) / 2;
  paint_icon(header.x0 + 12, cy, modal_icon(modal.kind), 18, widget_colour::kLightViolet);
  const float title_size = width < 290 ? 18 : 21;
  paint_clipped_text(*ImGui::GetWindowDrawList(), {header.x0 + 34, header.y0, header.x1 - 30, header.y1},
                     modal_title(modal), font_bold(title_size), title_size, {242, 240, 251, 255});
  if (icon_button(header.x1 - 13, cy, 29, 2496, "Close", widget_colour::kMuted)) open = false;

  // Body: the dialogs' own, in a scroll area as wide as the window's content.
  // A child area does not size itself to what it holds, so it takes the height its body
  // reached in the frame before, up to what the window may show below the header.
  const float content = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  const ImGuiID height_key = ImGui::GetID("body-height");
  const ImGuiStyle& style = ImGui::GetStyle();
  const float room = std::max(screen_height * 0.9f - 35 - 2 * style.WindowPadding.y -
                                  style.ItemSpacing.y, 1.0f);
  const float height = std::clamp(storage.GetFloat(height_key, 1.0f), 1.0f, room);
  ImGui::BeginChild("body", ImVec2(content, height), false);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 6));
  ImGui::PushItemWidth(content);
  Result<bool> outcome = body(modal, state);
  ImGui::PopItemWidth();
  ImGui::PopStyleVar();
  const float reached = ImGui::GetCursorPosY();
  ImGui::EndChild();
  storage.SetFloat(height_key, reached);
  ImGui::End();
  if (outcome) {
    changed = changed || *outcome;
  } else {
    app.notify_owned(std::move(outcome.error().message));
  }
  return open;
}

Modal voice_settings_dialog(const AudioSettings& audio, std::vector<std::string> inputs,
                            std::vector<std::string> outputs) {
  return Modal{ModalKind::VoiceSettings,
               VoiceSettingsForm{audio, std::move(inputs), std::move(outputs), false}, false};
}

Modal voice_settings_dialog(ClientState& state) {
  state.audio_devices.reset();
  state.audio_devices_wanted = true;
  Modal modal = voice_settings_dialog(state.audio, {}, {});
  std::get<VoiceSettingsForm>(modal.value).awaiting_devices = true;
  return modal;
}

Modal server_settings_dialog(const ServerState& server) {
  return Modal{ModalKind::ServerSettings,
               ServerSettingsForm{server.policy.policy.name, server.policy.policy.colour}, false};
}

Modal profile_dialog_from_node(const Node& node) {
  ProfileForm form;
  form.display_name = node.profile().display_name;
  form.status = node.profile().about;
  form.away = node.away();
  form.avatar = node.profile().avatar_index;
  if (node.public_address()) form.public_address = format_socket_address(*node.public_address());
  return Modal{ModalKind::YourProfile, std::move(form), false};
}

}  // namespace qv
