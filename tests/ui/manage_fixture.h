// What the management page tests share: a PageUi that records what a page shows and answers
// with scripted presses, toggles and typing; a sink that records the changes submitted; and a
// server built in memory around the App's own device, owned by it or by someone else.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/permissions.h"
#include "ui/app_fixture.h"
#include "ui/dialogs/manage/show_manage_dialog.h"
#include "ui/shell/modal_host.h"

namespace qv::test {

class ScriptedUi final : public PageUi {
 public:
  // What the page showed, one entry per call: "nav:Members", "toggle:Speak", ...
  std::vector<std::string> shown;
  std::set<std::string> press;                 // nav and submit rows to click
  std::map<std::string, bool> toggles;         // switches to set
  std::map<std::string, std::string> typing;   // fields to fill, by caption
  std::map<std::string, OverrideState> overrides;
  std::optional<std::uint8_t> swatch;
  std::optional<std::size_t> tab;
  std::optional<std::size_t> pick;             // drop-down entry to choose
  std::optional<float> slide;                  // slider value to set
  std::map<std::string, std::string> hints;    // field caption -> hint shown
  std::map<std::string, float> sliders;        // slider label -> value shown
  std::string copied;

  bool has(std::string_view entry) const {
    return std::find(shown.begin(), shown.end(), entry) != shown.end();
  }
  std::size_t count_prefix(std::string_view prefix) const {
    return std::count_if(shown.begin(), shown.end(),
                         [&](const std::string& s) { return s.starts_with(prefix); });
  }

  void heading(std::string_view text) override { note("heading:", text); }
  void paragraph(std::string_view text) override { note("paragraph:", text); }
  void separator() override { shown.push_back("separator"); }
  bool nav_row(std::string_view label, std::uint16_t, Rgba) override {
    note("nav:", label);
    return press.count(std::string(label)) != 0;
  }
  bool submit_row(std::string_view label) override {
    note("submit:", label);
    return press.count(std::string(label)) != 0;
  }
  bool toggle(std::string_view label, bool on) override {
    note("toggle:", label);
    const auto found = toggles.find(std::string(label));
    return found != toggles.end() ? found->second : on;
  }
  void text_field(std::string_view caption, std::string& text, std::string_view hint,
                  std::size_t) override {
    note("field:", caption);
    hints[std::string(caption)] = std::string(hint);
    if (auto found = typing.find(std::string(caption)); found != typing.end()) text = found->second;
  }
  void swatches(std::uint8_t& chosen) override {
    shown.push_back("swatches");
    if (swatch) chosen = *swatch;
  }
  std::size_t tabs(std::span<const std::string_view>, std::size_t chosen) override {
    shown.push_back("tabs");
    return tab.value_or(chosen);
  }
  void position_row(std::string_view label, std::uint16_t&) override { note("position:", label); }
  std::optional<std::size_t> drop_down(std::string_view, std::string_view preview,
                                       std::span<const std::string_view>) override {
    note("drop:", preview);
    return pick;
  }
  std::optional<OverrideState> override_row(std::string_view label, OverrideState,
                                            bool) override {
    note("override:", label);
    const auto found = overrides.find(std::string(label));
    if (found == overrides.end()) return std::nullopt;
    return found->second;
  }
  bool slider(std::string_view label, float& value) override {
    note("slider:", label);
    sliders[std::string(label)] = value;
    if (!slide || *slide == value) return false;
    value = *slide;
    return true;
  }
  void member_header(const MemberHeader& header) override {
    shown.push_back("header:" + std::string(header.name) + "|" + std::string(header.subtitle));
  }
  void copy_to_clipboard(std::string_view text) override { copied = std::string(text); }
  void begin_id(std::uint64_t) override {}
  void end_id() override {}

 private:
  void note(std::string_view kind, std::string_view text) {
    shown.push_back(std::string(kind) + std::string(text));
  }
};

class RecordingSink final : public ChangeSink {
 public:
  std::vector<PolicyAction> sent;
  std::optional<std::string> refusal;
  Status change(PolicyAction action) override {
    sent.push_back(std::move(action));
    if (refusal) return tl::unexpected(Error{*refusal});
    return {};
  }
};

inline PublicKey key_of(std::uint8_t n) {
  PublicKey key;
  key.bytes.fill(n);
  return key;
}

// Roles of the servers built here.
inline constexpr std::uint64_t kHelpers = 10;     // Kick and time out
inline constexpr std::uint64_t kBouncers = 20;    // Ban and unban
inline constexpr std::uint64_t kAdmins = 30;      // Administrator
inline constexpr std::uint64_t kStewards = 40;    // Manage server, Invite, Manage roles

class ManagePageTest : public AppFixture {
 protected:
  void SetUp() override {
    app_ = open();
    ASSERT_TRUE(app_);
    frame();
    self_ = with_node([](Node& node) { return node.device_public_key(); });
  }

  // A server of three members besides the owner: this device, "Bea" and "Cal". `own` makes
  // this device the owner (and "Olive" an ordinary member).
  ServerState server(bool own, std::set<std::uint64_t> my_roles = {}) {
    ServerState state;
    Policy& policy = state.policy.policy;
    policy.server_id = app_->open_server;
    policy.name = "Crew";
    policy.colour = 2;
    policy.owner = own ? self_ : key_of(0xA0);
    policy.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0, VIEW_CHANNELS | SEND_MESSAGES};
    policy.roles[kHelpers] = Role{kHelpers, "Helpers", 1, KICK_AND_TIME_OUT};
    policy.roles[kBouncers] = Role{kBouncers, "Bouncers", 2, BAN_AND_UNBAN};
    policy.roles[kAdmins] = Role{kAdmins, "Admins", 3, ADMINISTRATOR};
    policy.roles[kStewards] =
        Role{kStewards, "Stewards", 4, MANAGE_SERVER | INVITE_MEMBERS | MANAGE_ROLES};
    const auto add = [&](const PublicKey& key, std::string name, std::set<std::uint64_t> roles) {
      Member member;
      member.profile.display_name = std::move(name);
      member.roles = std::move(roles);
      member.joined_at = 1'700'000'000'000;
      policy.members[key] = member;
    };
    add(key_of(0xA0), "Olive", {});
    add(self_, "Me", own ? std::set<std::uint64_t>{} : my_roles);
    add(key_of(0xB0), "Bea", {});
    add(key_of(0xC0), "Cal", {});
    return state;
  }

  void add_channel(ServerState& state, ChannelKind kind, std::uint16_t position,
                   std::uint64_t id) {
    ChannelRecord record;
    record.channel.id = id;
    record.channel.kind = kind;
    record.channel.name = "room-" + std::to_string(id);
    record.channel.position = position;
    state.policy.channels.push_back(record);
  }

  DialogOutcome run(Modal& modal, const ServerState& state) {
    return app_->client().with_state([&](ClientState& client) {
      return manage_page(*app_, modal, client, state, ui_, sink_);
    });
  }
  // A fresh recording for the next frame.
  void next_frame() { ui_ = ScriptedUi{}; }

  const ConfirmModal* confirm() const {
    if (!app_->modal || app_->modal->kind != ModalKind::PleaseConfirm) return nullptr;
    return &std::get<ConfirmModal>(app_->modal->value);
  }
  const PolicyAction* confirmed_change() const {
    const ConfirmModal* open = confirm();
    if (open == nullptr) return nullptr;
    const auto* change = std::get_if<ConfirmAction::ChangeServer>(&open->action.action);
    return change ? &change->action : nullptr;
  }

  PublicKey self_;
  ScriptedUi ui_;
  RecordingSink sink_;
};

}  // namespace qv::test
