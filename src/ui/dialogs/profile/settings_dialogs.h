// The settings dialogs: "Your profile" (with the connection settings), "Voice settings",
// "Invite friends" and "Encrypted mailbox". Each reads the node under the frame's lock and
// calls it directly; what an action changes reaches the user as the status notice.
//
// Thread-safety: interface thread, once a frame while one of these modals is open, under the
// client's lock.
#pragma once

#include "client/client.h"
#include "ui/dialogs/dialog_outcome.h"
#include "ui/mod/modal.h"

namespace qv {

class App;

inline constexpr std::size_t kDisplayNameLimit = 32;
inline constexpr std::size_t kStatusLimit = 80;
inline constexpr std::size_t kPublicAddressLimit = 96;

// Whether `kind` is one of the settings dialogs drawn here.
bool is_settings_dialog(ModalKind kind);

DialogOutcome show_settings_dialog(App& app, Modal& modal, ClientState& state);

// "Save profile": the profile, the away flag and the public address to the node; a typed
// address must read as IP:port. Posts "Profile saved".
Status save_profile_form(App& app, const ProfileForm& form, Node& node);

// "Save voice settings": the choices become the client's audio settings (the audio engine
// reopens its devices from them) and the setting "audio".
Status save_voice_form(const VoiceSettingsForm& form, ClientState& state);

}  // namespace qv
