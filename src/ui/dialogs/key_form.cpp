/*
 * Gets the owner key of a new server from one of three tabs: 0 is a random key, 1 a typed one, and
 * the rest a passphrase. key_section draws the tab in each frame, and request_owner_key answers
 * the click, at once for the first two and with an empty optional for the third. In that case
 * start_key_derivation hands the passphrase to a detached thread and leaves a receiver in the
 * form. poll_key_derivation is then called frame by frame until it no longer reports running.
 */
#include "ui/dialogs/key_form.h"

#include <array>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "crypto/secret_buffer.h"
#include "imgui.h"
#include "model/text_rules.h"
#include "platform/thread_name.h"
#include "ui/dialogs/card_text_field.h"
#include "ui/dialogs/secret_text.h"
#include "ui/dialogs/toolkit_wipe.h"
#include "ui/dialogs/trim.h"
#include "ui/mod/app.h"
#include "ui/style/fonts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace wc = widget_colour;

namespace {

constexpr std::size_t kKeyFieldLimit = 256;
constexpr std::string_view kDerivationThreadName = "quorveline-passphrase";
constexpr std::string_view kNoKey = "Your device could not generate a private key";

}  // namespace

Status check_new_passphrase(std::string_view passphrase, std::string_view repeated) {
  // The repetition is compared as typed, outer blanks included; only the count uses the trimmed
  // text. Fourteen letters with a blank on either side are 16 characters as typed, but count as 14
  // and are refused.
  if (passphrase != repeated) return fail("The passphrases do not match");
  if (scalar_count(trim_white_space(passphrase)) < 16) return fail("Enter at least 16 characters");
  return {};
}

std::string grouped_fingerprint(std::string_view digits) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // "ABCDEF01" gets its blanks before index 4 and becomes "ABCD  EF01"; the i > 0 test keeps
    // blanks off the front.
    if (i > 0 && i % 4 == 0) out += "  ";
    out += digits[i];
  }
  return out;
}

void derive_key_thread(KeyDerivationJob job) {
  set_current_thread_name(kDerivationThreadName);
  OwnerKey key;
  key.kind = OwnerKeyKind::Passphrase;
  // The salt is filled before the derivation that uses it and travels in the same OwnerKey, since
  // the passphrase alone would not give this key again.
  job.random->fill(key.salt);
  Result<OwnerKey> result = [&]() -> Result<OwnerKey> {
    auto derived = derive_passphrase_key(job.passphrase, key.salt);
    if (!derived) return tl::unexpected(derived.error());
    key.key = std::move(*derived);
    return std::move(key);
  }();
  // Unreceived, the result is dropped inside send, and its key array wipes itself.
  job.sender.send(std::move(result));
  // Asked for after the send, so that the frame it causes finds the result waiting.
  if (job.repaint) job.repaint->request_repaint();
  wipe_string(job.passphrase);
}

Status start_key_derivation(CreateServerForm& form, std::shared_ptr<RepaintHandle> repaint,
                            RandomSource& random) {
  KeyChannel channel = make_key_channel();
  KeyDerivationJob job{form.key_text.take(), std::move(channel.sender), std::move(repaint),
                       &random};
  // Both passphrase fields are empty from here on, so after any later failure the user has to type
  // them again.
  form.confirm_text.clear();
  wipe_toolkit_text_input();
  try {
    std::thread thread(derive_key_thread, std::move(job));
    // Named before it is let go, so that it carries its name from the moment it exists.
    // The system keeps 15 bytes of a name.
    const std::string name = std::string(kDerivationThreadName).substr(0, 15);
    // The detach comes after this call because the native handle is sure to stay valid only while
    // the thread is joinable. The name set here is "quorveline-pass".
    pthread_setname_np(thread.native_handle(), name.c_str());
    thread.detach();
  } catch (const std::system_error& error) {
    // The job was not moved into a thread; its destructor frees the passphrase, so wipe it.
    wipe_string(job.passphrase);
    return fail(error.what());
  }
  // Set only once the thread has started, because a held receiver is what makes create_side poll
  // instead of drawing the form.
  form.pending_key.emplace(std::move(channel.receiver));
  return {};
}

Result<DerivationPoll> poll_key_derivation(CreateServerForm& form) {
  std::optional<Result<OwnerKey>> result;
  // pending_key is dereferenced unchecked, so the caller must have found it set.
  const KeyPoll poll = form.pending_key->try_receive(result);
  if (poll == KeyPoll::Waiting) return DerivationPoll{true, std::nullopt};
  // The result is already in the local variable, so the receiver can go before the outcome is
  // looked at. A finished poll, failed or not, thus brings the form back in the next frame if the
  // dialog is still open.
  form.pending_key.reset();
  if (poll == KeyPoll::SenderGone) return fail("Could not finish creating the key");
  if (!*result) return tl::unexpected(result->error());
  return DerivationPoll{false, std::move(**result)};
}

Result<std::optional<OwnerKey>> request_owner_key(CreateServerForm& form,
                                                  std::shared_ptr<RepaintHandle> repaint,
                                                  RandomSource& random) {
  switch (form.key_tab) {
    case 0: {
      if (!form.generated_key) return fail(std::string(kNoKey));
      // A clone, so the form keeps its own key and a server that could not be created can be tried
      // again with the same one.
      OwnerKey copy{form.generated_key->kind, form.generated_key->key.clone(),
                    form.generated_key->salt};
      return std::optional<OwnerKey>(std::move(copy));
    }
    case 1: {
      auto parsed = parse_owner_key(form.key_text.text());
      if (!parsed) return tl::unexpected(parsed.error());
      return std::optional<OwnerKey>(std::move(*parsed));
    }
    default: {
      if (Status ok = check_new_passphrase(form.key_text.text(), form.confirm_text.text()); !ok) {
        return tl::unexpected(ok.error());
      }
      if (Status started = start_key_derivation(form, std::move(repaint), random); !started) {
        return tl::unexpected(started.error());
      }
      // Success without a key: it tells the caller to wait and poll, not that something failed.
      return std::optional<OwnerKey>();
    }
  }
}

bool owner_key_section(App& app, const OwnerKey& key, bool with_new_key) {
  const Box card = full_width_row(49);
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  fill_rounded_rect(draw, card, 10, {21, 22, 32, 255});
  outline_rounded_rect(draw, card, 10, wc::kSeparator);
  const float cy = (card.y0 + card.y1) / 2;
  paint_icon(card.x0 + 20, cy, 1238, 17, wc::kSuccess);
  const float t = with_new_key ? 81 : 44;
  // The texts end t short of the card's right edge, left of the buttons placed 22 and 58 from it.
  // A card 360 wide leaves 360 - 81 - 39 = 240 with both buttons and 277 with the copy button
  // alone.
  const float width = std::max(card.width() - t - 39, 0.0f);
  const float x = card.x0 + 39;
  paint_clipped_text(draw, {x, card.y0 + 3, x + width, card.y0 + 22}, "Key fingerprint",
                     font_medium(12), 12, wc::kMuted);
  paint_clipped_text(draw, {x, card.y0 + 24, x + width, card.y0 + 48},
                     grouped_fingerprint(owner_key_fingerprint(key)), font_bold(14), 14,
                     wc::kBrightText);
  if (icon_button(card.x1 - 22, cy, 35, 706, "Copy full private key", wc::kLightViolet)) {
    SecretBuffer hex = owner_key_hex(key);
    // SetClipboardText reads up to a zero byte, so the digits need one after them.
    hex.append(ByteSpan(reinterpret_cast<const std::uint8_t*>(""), 1));  // the terminator
    ImGui::SetClipboardText(reinterpret_cast<const char*>(hex.data()));
    app.notify("Private key copied. Keep it somewhere safe.");
  }
  bool renew = false;
  if (with_new_key) {
    // The click is only reported; the caller owns the key and replaces it.
    renew = icon_button(card.x1 - 58, cy, 35, 1799, "Generate a new random key", wc::kMuted);
  }
  ImGui::SetCursorScreenPos(after);
  return renew;
}

void clear_key_texts(CreateServerForm& form) {
  form.key_text.clear();
  form.confirm_text.clear();
  // The toolkit keeps its own copy of the text being edited, so clearing the form's strings alone
  // would leave that copy behind.
  wipe_toolkit_text_input();
}

Status key_section(App& app, CreateServerForm& form, RandomSource& random) {
  // Made once and then kept, so the fingerprint stays the same from frame to frame. It must exist
  // before the switch below, whose Generate case dereferences it.
  if (!form.generated_key) form.generated_key = new_random_owner_key(random);
  muted_paragraph(
      "Every server uses the encrypted Quorveline mailbox so friends can read messages when "
      "they come online.");
  field_caption("Private key");
  static constexpr std::array<std::string_view, 3> kTabs = {"Generate", "My key", "Passphrase"};
  const std::size_t tab = segmented_tabs(kTabs, form.key_tab);
  // key_text holds the typed key on one tab and the passphrase on another, so without the wipe a
  // text from one would appear in the other. The generated key outlives a switch of tabs.
  if (tab != form.key_tab) {
    clear_key_texts(form);
    form.key_tab = static_cast<std::uint8_t>(tab);
  }
  switch (form.key_tab) {
    case 0:
      if (owner_key_section(app, *form.generated_key, true)) {
        // The card above was drawn with the old key, so the new fingerprint shows from the next
        // frame on.
        form.generated_key = new_random_owner_key(random);
      }
      muted_paragraph(
          "Your 256-bit key stays on this device. Keep it private. Friends join with an invite.");
      break;
    case 1:
      card_text_field(form.key_text.text(), "Your 256-bit key", "64 hexadecimal characters",
                      kKeyFieldLimit, true);
      muted_paragraph(
          "Use a random key from a password manager. You can also paste a key generated by "
          "Quorveline.");
      break;
    default:
      card_text_field(form.key_text.text(), "Private passphrase", "At least 16 characters",
                      kKeyFieldLimit, true);
      card_text_field(form.confirm_text.text(), "Confirm passphrase", "Type it again",
                      kKeyFieldLimit, true);
      muted_paragraph(
          "Quorveline uses Argon2id on this device to make your key. Save the resulting key in "
          "Mailbox settings.");
      break;
  }
  return {};
}

}  // namespace qv
