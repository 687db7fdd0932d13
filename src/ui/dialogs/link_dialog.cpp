/*
 * Builds the modal that shows a link before it is opened, and draws its body one frame at a time.
 * One button passes the address to open_link with the launcher, the other goes through
 * copy_with_notice. Either can end with a finished result, and a frame without a click returns an
 * empty one.
 */
#include "ui/dialogs/link_dialog.h"

#include "imgui.h"
#include "ui/mod/app.h"
#include "ui/style/fonts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"

namespace qv {

namespace wc = widget_colour;

Modal external_link_dialog(std::string address, std::string link_text) {
  return Modal{ModalKind::OpenExternalLink,
               ExternalLinkModal{std::move(address), std::move(link_text)}, false};
}

void copy_with_notice(App& app, std::string_view text, std::string_view notice) {
  // ImGui takes a C string and a string_view need not end in a zero byte, hence the copy.
  ImGui::SetClipboardText(std::string(text).c_str());
  app.notify(notice);
}

DialogOutcome external_link_body(App& app, ExternalLinkModal& modal, const Launcher& launch) {
  ImGui::Dummy(ImVec2(0, 5));
  paint_clipped_text(*ImGui::GetWindowDrawList(), full_width_row(19), modal.link_text,
                     font_bold(13), 13, wc::kCaption);
  muted_paragraph(modal.address);
  muted_paragraph("Your browser will open this address. Continue only if you trust the destination.");
  ImGui::Dummy(ImVec2(0, 6));
  if (filled_button(full_width_row(41), 1333, "Open in browser", wc::kAccent, wc::kDarkText)) {
    // A failed open leaves as an error, so the finished result below is reached only after
    // open_link succeeds.
    if (Status opened = open_link(modal.address, launch); !opened) {
      return tl::unexpected(opened.error());
    }
    return DialogResult{true, false};
  }
  if (nav_row_button("Copy link", 706, {120, 190, 253, 255})) {
    copy_with_notice(app, modal.address, "Link copied");
    return DialogResult{true, false};
  }
  return DialogResult{};
}

}  // namespace qv
