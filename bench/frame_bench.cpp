// The window's frame under Mesa's software renderer (SDL's offscreen driver), and what the
// interface's frames cost the device worker.
//
//   BM_EmptyFrame          a frame that draws nothing: the baseline the frames are compared with
//   BM_FirstScreen         the first screen of a new profile; median and 99th percentile
//   BM_Channel1000         the same with 1,000 messages in the open channel
//   BM_WideFivePanes       a frame of the wide layout with its five default panes, against the
//                          empty frame
//   BM_PlainText4000       plain toolkit text of a 4,000-character message, wrapped: the baseline
//                          of the next one
//   BM_LinkText4000        the same message through our painter with its links; vs_plain is the
//                          ratio of the medians
//   BM_PanelsAtLimits      the channel list, the voice room and the member list of a server at the
//                          policy's limits (128 members online, most of them in voice rooms,
//                          128 channels); vs_first_screen is the ratio of its median frame to
//                          the first screen's
//   BM_WorkerTickIdle      one worker tick, taken by a thread of the benchmark, while the window
//                          is idle: the baseline of the tick delay
//   BM_WorkerTickRendering the same while the interface renders frames nonstop; median and
//                          99th percentile, and the ratio of the median to the idle one
//   BM_AddServerIdle       frames of the "Add a server" dialog on its Passphrase tab: the
//                          baseline of the next one
//   BM_AddServerDeriving   the same dialog waiting for its key while 64 MiB Argon2id derivations
//                          run on a thread nonstop; vs_idle is the ratio of the medians
//   BM_ServerSettingsAtLimits the server settings page of a server at the policy's limits
//                          (128 members, 48 roles, 128 channels, 512 bans), drawn in a window as
//                          the owner sees it; vs_first_screen is the ratio of its median frame to
//                          the first screen's
//   BM_Channel10000Top     the first screen of a text channel with all of its 10,000 messages
//                          loaded: the baseline of the next one; bytes_per_message is the heap
//                          the loaded page and the view's cache take per message
//   BM_Channel10000Scroll  the same channel while the list scrolls a few rows every frame;
//                          vs_top is the ratio of the medians
//   BM_BareRead100000      every post of a 100,000-post channel read from the store: the
//                          baseline of the next one
//   BM_Search100000        one search of that channel for text no post holds (every row is
//                          read), as the view runs it once per change of the search text;
//                          vs_bare is the ratio of the medians
//   BM_StreamStopped       the wide layout with the Streams pane empty: the baseline of the next
//   BM_Stream720p          the same while broadcasting, a new 1280 × 720 preview in every frame
//                          (as at 30 fps with the window drawing 30 frames a second), its copy
//                          into the video texture included; vs_stopped is the ratio of medians
//   BM_CalendarQuery500    the bare calendar query over a month holding 500 events: the baseline
//   BM_CalendarGrid500     what the calendar works out for that month from the server's events:
//                          the events query, their local dates, the grid with each cell's
//                          marker, and the list; vs_query is the ratio of the medians
//   BM_BackupDirect        a full backup of a new profile (no attachments) by export_backup on
//                          the calling thread: the baseline of the next one
//   BM_BackupFromDialog    the same backup made from "Profile backup": its button, its thread
//                          with a stand-in file chooser, and frames until the dialog closes;
//                          vs_direct is the ratio of the medians
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "baseline_reporter.h"
#include "model/entry.h"
#include "store/channel_log.h"
#include "store/post_queries.h"
#include "support/temp_dir.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/dialogs/key_form.h"
#include "ui/dialogs/manage/show_manage_dialog.h"
#include "ui/shell/modal_host.h"
#include "ui/events/calendar_model.h"
#include "store/post_queries.h"
#include "backup/full_backup.h"
#include "crypto/random.h"
#include "ui/dialogs/recovery/backup_dialog.h"
#include "ui/mod/app.h"
#include "ui/mod/window.h"
#include "ui/panels/rooms_pane.h"
#include "ui/widgets/link_text.h"

namespace qv {
namespace {

using SteadyClock = std::chrono::steady_clock;

double idle_tick_median_us = 0;
double plain_text_median_us = 0;
double add_server_idle_median_us = 0;
double first_screen_median_us = 0;
double channel_top_median_us = 0;
double bare_read_median_us = 0;
double stream_stopped_median_us = 0;
double calendar_query_median_us = 0;
double backup_direct_median_us = 0;


struct Session {
  test::TempDir dir;
  std::unique_ptr<Window> window;
  std::unique_ptr<App> app;
  bool ready = false;
};

Session& session() {
  static Session* made = [] {
    auto* s = new Session;
    // The software renderer without any display: results do not depend on an X server.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    auto window = Window::open(WindowOptions{});
    if (!window) return s;
    s->window = std::move(*window);
    auto app = App::create(s->window->services(), s->dir.path() / "data", false);
    if (!app) return s;
    s->app = std::move(*app);
    s->ready = true;
    return s;
  }();
  return *made;
}

// Per-iteration times in microseconds as the median and 99th percentile counters.
void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

template <class F>
void time_frames(benchmark::State& state, F&& frame) {
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    frame();
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  report_percentiles(state, micros);
}

// A message of 4,000 characters with a link every few words.
const std::string& long_message() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; t.size() < 4000; ++i) {
      t += i % 6 == 0 ? "https://example.org/page/" + std::to_string(i) + " " : "words of text ";
    }
    t.resize(4000);
    return t;
  }();
  return text;
}

// Times `paint` inside frames of a small window, one call per iteration.
template <class F>
std::vector<double> time_painting(benchmark::State& state, F&& paint) {
  Session& s = session();
  std::vector<double> micros;
  for (auto _ : state) {
    s.window->frame_with([&](FrameContext& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(frame.screen_width, frame.screen_height));
      ImGui::Begin("text", nullptr, ImGuiWindowFlags_NoDecoration);
      const auto start = SteadyClock::now();
      paint();
      micros.push_back(
          std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
      ImGui::End();
    });
  }
  std::sort(micros.begin(), micros.end());
  return micros;
}

void BM_EmptyFrame(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  time_frames(state, [&] { s.window->frame_with([](FrameContext&) {}); });
}

void BM_FirstScreen(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  time_frames(state, [&] { s.window->frame(s.app); });
  first_screen_median_us = state.counters["median_us"];
}

// A server at the policy's limits: 128 members, each with a card and a presence, 127 of them
// in the first 16 voice rooms (every third muted), and 64 text and 64 voice channels.
ServerState server_at_limits(const PublicKey& self) {
  ServerState server;
  Policy& policy = server.policy.policy;
  policy.server_id = 77;
  policy.owner = self;
  policy.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0, 0x7FFFF};
  for (std::uint16_t i = 0; i < kMaxChannels; ++i) {
    ChannelRecord record;
    record.channel.id = 1000 + i;
    record.channel.kind = i % 2 == 0 ? ChannelKind::Text : ChannelKind::Voice;
    record.channel.name = "channel number " + std::to_string(i);
    record.channel.position = i;
    server.policy.channels.push_back(std::move(record));
  }
  for (int i = 0; i < 128; ++i) {
    PublicKey key;
    key.bytes.fill(static_cast<std::uint8_t>(i));
    key.bytes[0] = static_cast<std::uint8_t>(i * 37);
    if (i == 0) key = self;
    Member& member = policy.members[key];
    member.profile.display_name = "Member " + std::to_string(i);
    member.profile.avatar_index = static_cast<std::uint8_t>(i % 12);
    SignedContactCard card;
    card.card.profile = member.profile;
    server.cards[key] = card;
    if (i == 0) continue;
    Presence presence;
    presence.voice_channel = 1001 + 2 * static_cast<std::uint64_t>(i % 16);
    presence.muted = i % 3 == 0;
    server.presences[key] = presence;
  }
  return server;
}

void BM_PanelsAtLimits(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  const PublicKey self =
      s.app->client().with_state([](ClientState& c) { return c.node->device_public_key(); });
  const ServerState server = server_at_limits(self);
  const auto saved_room = s.app->layout.voice_channel;
  s.app->layout.voice_channel = 1001;
  time_frames(state, [&] {
    s.window->frame_with([&](FrameContext& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(frame.screen_width, frame.screen_height));
      ImGui::Begin("panels", nullptr, ImGuiWindowFlags_NoDecoration);
      s.app->client().with_state([&](ClientState& c) {
        const float h = frame.screen_height;
        show_rooms_pane(*s.app, {0, 0, 260, h}, kChannelsPane, c, server);
        show_rooms_pane(*s.app, {270, 0, 560, h}, kVoicePane, c, server);
        show_rooms_pane(*s.app, {570, 0, 900, h}, kMembersPane, c, server);
      });
      ImGui::End();
    });
  });
  s.app->layout.voice_channel = saved_room;
  if (first_screen_median_us > 0) {
    state.counters["vs_first_screen"] = state.counters["median_us"] / first_screen_median_us;
  }
}

void BM_WideFivePanes(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  s.app->layout = PaneLayout{};
  s.app->maximized_pane = kNoPane;
  s.window->frame(s.app);
  if (s.app->compact) return state.SkipWithError("the window is compact");
  time_frames(state, [&] { s.window->frame(s.app); });
}

void BM_PlainText4000(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  const std::string& text = long_message();
  auto micros = time_painting(state, [&] {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 600);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
  });
  report_percentiles(state, micros);
  if (!micros.empty()) plain_text_median_us = micros[micros.size() / 2];
}

void BM_LinkText4000(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  const std::string& text = long_message();
  const LinkFinder web = [](std::string_view word) {
    return word.starts_with("https://") ? std::vector<LinkRange>{{0, word.size()}}
                                        : std::vector<LinkRange>{};
  };
  std::vector<LinkHit> hits;
  auto micros = time_painting(state, [&] {
    const std::vector<LinkRange> links = collect_links(text, web);
    hits.clear();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    paint_link_text(*ImGui::GetWindowDrawList(), at.x, at.y, 600, text, links, ImGui::GetFont(),
                    ImGui::GetFontSize(), {242, 241, 251, 255}, {186, 169, 255, 255}, &hits);
  });
  report_percentiles(state, micros);
  if (!micros.empty() && plain_text_median_us > 0) {
    state.counters["vs_plain"] = micros[micros.size() / 2] / plain_text_median_us;
  }
}

void BM_Channel1000(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  static const bool filled = [&] {
    s.window->frame(s.app);  // opens the first text channel
    return s.app->client().with_state([&](ClientState& client) {
      Node& node = *client.node;
      if (!s.app->layout.text_channel) return false;
      const SignedPolicy& policy = node.servers().at(s.app->open_server).policy;
      std::vector<Entry> entries;
      for (int i = 0; i < 1000; ++i) {
        entries.push_back(Entry::sign(node.device_key(), policy.policy, *s.app->layout.text_channel,
                                      EntryBody::Message{"message " + std::to_string(i),
                                                         std::nullopt, std::nullopt},
                                      node.clock(), node.random()));
      }
      return apply_entries(node.store(), entries, policy, node.clock()).has_value();
    });
  }();
  if (!filled) return state.SkipWithError("could not fill the channel");
  time_frames(state, [&] { s.window->frame(s.app); });
}

// Worker ticks taken on a thread of their own for the run of the benchmark loop, whose body
// `main` runs on the main thread meanwhile.
template <class F>
std::vector<double> tick_while(benchmark::State& state, F&& main) {
  Session& s = session();
  std::vector<double> micros;
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) {
      const auto start = SteadyClock::now();
      s.app->client().worker_tick();
      micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (auto _ : state) main();
  stop = true;
  ticker.join();
  return micros;
}

void BM_WorkerTickIdle(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  auto micros = tick_while(state, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  report_percentiles(state, micros);
  if (!micros.empty()) idle_tick_median_us = micros[micros.size() / 2];
}

void BM_WorkerTickRendering(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  auto micros = tick_while(state, [&] { s.window->frame(s.app); });
  report_percentiles(state, micros);
  if (!micros.empty() && idle_tick_median_us > 0) {
    state.counters["vs_idle"] = micros[micros.size() / 2] / idle_tick_median_us;
  }
}

// The "Add a server" dialog on its Passphrase tab with both fields filled.
void open_add_server(App& app) {
  app.modal = add_server_dialog();
  auto& add = std::get<AddServerModal>(app.modal->value);
  add.text = "Weekend crew";
  add.form.key_tab = 2;
  add.form.key_text.text() = "a passphrase of twenty";
  add.form.confirm_text.text() = "a passphrase of twenty";
}

void BM_AddServerIdle(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  open_add_server(*s.app);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    s.window->frame(s.app);
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  report_percentiles(state, micros);
  if (!micros.empty()) add_server_idle_median_us = micros[micros.size() / 2];
  s.app->modal.reset();
}

void BM_AddServerDeriving(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  open_add_server(*s.app);
  // The dialog waits on a channel whose sender the benchmark keeps, so no server is created,
  // while the same derivation the dialog starts runs on a thread for the whole loop.
  KeyChannel waiting = make_key_channel();
  std::get<AddServerModal>(s.app->modal->value).form.pending_key.emplace(std::move(waiting.receiver));
  std::atomic<bool> stop{false};
  std::atomic<int> derived{0};
  std::thread deriver([&] {
    OwnerKeySalt salt{};
    while (!stop) {
      if (derive_passphrase_key("a passphrase of twenty", salt)) ++derived;
    }
  });
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    s.window->frame(s.app);
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  stop = true;
  deriver.join();
  report_percentiles(state, micros);
  state.counters["derivations"] = derived.load();
  if (!micros.empty() && add_server_idle_median_us > 0) {
    state.counters["vs_idle"] = micros[micros.size() / 2] / add_server_idle_median_us;
  }
  s.app->modal.reset();
}

// Changes go nowhere: the page is only drawn.
class DroppedChanges final : public ChangeSink {
 public:
  Status change(PolicyAction) override { return {}; }
};

void BM_ServerSettingsAtLimits(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  const PublicKey self =
      s.app->client().with_state([](ClientState& c) { return c.node->device_public_key(); });
  ServerState server = server_at_limits(self);
  Policy& policy = server.policy.policy;
  policy.name = "A server at its limits";
  for (std::uint64_t id = 1; id < 48; ++id) {  // the policy's 48 roles, Everyone included
    policy.roles[id] = Role{id, "Role number " + std::to_string(id), static_cast<std::uint8_t>(id % 7),
                            0};
  }
  for (int i = 0; i < 512; ++i) {  // the policy's 512 bans
    PublicKey key;
    key.bytes.fill(0xEE);
    key.bytes[0] = static_cast<std::uint8_t>(i);
    key.bytes[1] = static_cast<std::uint8_t>(i >> 8);
    policy.bans[key] = "Banned " + std::to_string(i);
  }
  Modal modal = server_settings_dialog(server);
  DroppedChanges sink;
  time_frames(state, [&] {
    s.window->frame_with([&](FrameContext& frame) {
      ImGui::SetNextWindowPos(ImVec2(frame.screen_width / 2, frame.screen_height / 2),
                              ImGuiCond_Always, ImVec2(0.5f, 0.5f));
      ImGui::SetNextWindowSize(ImVec2(480, frame.screen_height * 0.9f));
      ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration);
      s.app->client().with_state([&](ClientState& c) {
        ToolkitPageUi ui(s.app->textures.avatars);
        (void)manage_page(*s.app, modal, c, server, ui, sink);
      });
      ImGui::End();
    });
  });
  if (first_screen_median_us > 0) {
    state.counters["vs_first_screen"] = state.counters["median_us"] / first_screen_median_us;
  }
}

// Fills the `index`-th text channel of the open server with `count` messages of a few words,
// one in 97 carrying "needle"; false when there is no such channel or the store refused.
bool fill_text_channel(Session& s, int index, int count, std::uint64_t& channel) {
  return s.app->client().with_state([&](ClientState& client) {
    Node& node = *client.node;
    const SignedPolicy& policy = node.servers().at(s.app->open_server).policy;
    int seen = 0;
    channel = 0;
    for (const ChannelRecord& r : policy.channels) {
      if (r.channel.kind == ChannelKind::Text && seen++ == index) channel = r.channel.id;
    }
    if (channel == 0) return false;
    for (int start = 0; start < count; start += 5000) {
      std::vector<Entry> entries;
      for (int i = start; i < std::min(count, start + 5000); ++i) {
        entries.push_back(Entry::sign(
            node.device_key(), policy.policy, channel,
            EntryBody::Message{(i % 97 == 0 ? "the needle in message " : "words in message ") +
                                   std::to_string(i),
                               std::nullopt, std::nullopt},
            node.clock(), node.random()));
      }
      if (!apply_entries(node.store(), entries, policy, node.clock())) return false;
    }
    return true;
  });
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// The second text channel with 10,000 messages, opened with a page that holds all of them.
bool open_channel_10000(Session& s) {
  static const bool ready = [&] {
    s.window->frame(s.app);
    std::uint64_t channel = 0;
    if (!fill_text_channel(s, 1, 10000, channel)) return false;
    s.app->layout.text_channel = channel;
    s.window->frame(s.app);
    s.app->view.page_size = 10000;
    return true;
  }();
  return ready;
}

void BM_Channel10000Top(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  const std::size_t before = heap_in_use();
  if (!open_channel_10000(s)) return state.SkipWithError("could not fill the channel");
  s.window->frame(s.app);
  s.window->frame(s.app);
  const std::size_t loaded = s.app->view.channel_page.size();
  if (loaded == 0) return state.SkipWithError("nothing loaded");
  const std::size_t after = heap_in_use();
  time_frames(state, [&] { s.window->frame(s.app); });
  state.counters["messages"] = static_cast<double>(loaded);
  state.counters["bytes_per_message"] =
      after > before ? static_cast<double>(after - before) / static_cast<double>(loaded) : 0;
  channel_top_median_us = state.counters["median_us"];
}

void BM_Channel10000Scroll(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  if (!open_channel_10000(s)) return state.SkipWithError("could not fill the channel");
  int frames = 0;
  time_frames(state, [&] {
    // The tallest area is the list: a few rows a frame, down and back up every 400 frames.
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* window : GImGui->Windows) {
      if (list == nullptr || window->ContentSize.y > list->ContentSize.y) list = window;
    }
    if (list != nullptr) {
      const float step = (frames++ / 400) % 2 == 0 ? 180.0f : -180.0f;
      ImGui::SetScrollY(list, std::max(list->Scroll.y + step, 0.0f));
    }
    s.window->frame(s.app);
  });
  if (channel_top_median_us > 0) {
    state.counters["vs_top"] = state.counters["median_us"] / channel_top_median_us;
  }
}

std::uint64_t channel_100000(Session& s) {
  static const std::uint64_t channel = [&] {
    std::uint64_t id = 0;
    return fill_text_channel(s, 2, 100000, id) ? id : 0;
  }();
  return channel;
}

template <class F>
void time_store(benchmark::State& state, F&& read) {
  Session& s = session();
  std::vector<double> micros;
  for (auto _ : state) {
    s.app->client().with_state([&](ClientState& client) {
      const auto start = SteadyClock::now();
      benchmark::DoNotOptimize(read(client.node->store()));
      micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
    });
  }
  report_percentiles(state, micros);
}

void BM_BareRead100000(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  const std::uint64_t channel = channel_100000(s);
  if (channel == 0) return state.SkipWithError("could not fill the channel");
  time_store(state, [&](Store& store) {
    return channel_posts(store, s.app->open_server, channel, "", false, 100000)->size();
  });
  bare_read_median_us = state.counters["median_us"];
}

void BM_Search100000(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  const std::uint64_t channel = channel_100000(s);
  if (channel == 0) return state.SkipWithError("could not fill the channel");
  time_store(state, [&](Store& store) {
    // Text that no post holds: the search reads every row, its worst case.
    return channel_posts(store, s.app->open_server, channel, "no such words", false, 100)->size();
  });
  if (bare_read_median_us > 0) {
    state.counters["vs_bare"] = state.counters["median_us"] / bare_read_median_us;
  }
}

// The open server's first voice channel.
std::uint64_t first_voice_channel(Node& node, std::uint64_t server) {
  for (const ChannelRecord& record : node.servers().at(server).policy.channels) {
    if (record.channel.kind == ChannelKind::Voice) return record.channel.id;
  }
  return 0;
}

void BM_StreamStopped(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  s.app->layout = PaneLayout{};
  s.app->maximized_pane = kNoPane;
  s.window->frame(s.app);
  time_frames(state, [&] { s.window->frame(s.app); });
  stream_stopped_median_us = state.counters["median_us"];
}

void BM_Stream720p(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  // A broadcast in the node without a capture thread: the frames below stand in for its
  // previews, so only the window's side is measured.
  const bool live = s.app->client().with_state([&](ClientState& c) {
    Node& node = *c.node;
    const std::uint64_t channel = first_voice_channel(node, s.app->open_server);
    return channel != 0 && node.start_broadcast(s.app->open_server, channel, "Bench", 0).has_value();
  });
  if (!live) return state.SkipWithError("could not go live");
  BgraFrame preview;
  preview.width = 1280;
  preview.height = 720;
  preview.pixels.assign(std::size_t{1280} * 720 * 4, 0x80);
  time_frames(state, [&] {
    s.app->client().with_state([&](ClientState& c) {
      if (!c.video_preview) c.video_preview.emplace(preview);
      c.video_preview->pixels[c.video_preview_serial % c.video_preview->pixels.size()] ^= 0xFF;
      ++c.video_preview_serial;
    });
    s.window->frame(s.app);
  });
  s.app->client().with_state([&](ClientState& c) {
    c.node->end_broadcast();
    c.video_preview.reset();
  });
  s.window->frame(s.app);
  if (stream_stopped_median_us > 0) {
    state.counters["vs_stopped"] = state.counters["median_us"] / stream_stopped_median_us;
  }
}

// 500 events in the month from now, in the open server's first text channel, once.
bool fill_events(Session& s, std::int64_t& from, std::int64_t& to) {
  static std::int64_t first = 0;
  static const bool filled = s.app->client().with_state([&](ClientState& client) {
    Node& node = *client.node;
    const auto channel = first_text_channel(node.servers().at(s.app->open_server),
                                            node.device_public_key(), node.clock());
    if (!channel) return false;
    const SignedPolicy& policy = node.servers().at(s.app->open_server).policy;
    first = node.clock().now_ms() + 3'600'000;
    std::vector<Entry> entries;
    for (int i = 0; i < 500; ++i) {
      Event event{"Event " + std::to_string(i), first + i * 5'000'000LL, 60, "details"};
      entries.push_back(Entry::sign(node.device_key(), policy.policy, *channel,
                                    EntryBody::Event{std::move(event)}, node.clock(), node.random()));
    }
    return apply_entries(node.store(), entries, policy, node.clock()).has_value();
  });
  from = first;
  to = first + 500 * 5'000'000LL;
  return filled;
}

void BM_CalendarQuery500(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  std::int64_t from = 0, to = 0;
  if (!fill_events(s, from, to)) return state.SkipWithError("could not add the events");
  std::vector<double> micros;
  s.app->client().with_state([&](ClientState& c) {
    for (auto _ : state) {
      const auto start = SteadyClock::now();
      auto events = calendar(c.node->store(), from, to);
      benchmark::DoNotOptimize(events);
      micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
    }
  });
  report_percentiles(state, micros);
  calendar_query_median_us = state.counters["median_us"];
}

void BM_CalendarGrid500(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  std::int64_t from = 0, to = 0;
  if (!fill_events(s, from, to)) return state.SkipWithError("could not add the events");
  const LocalZone zone = LocalZone::system();
  std::vector<double> micros;
  std::size_t marked = 0;
  s.app->client().with_state([&](ClientState& c) {
    const std::int64_t now = c.node->clock().now_ms();
    // The month the events fill most (they run for 29 days from an hour from now).
    const LocalDate shown = zone.local_at(from + 15 * 86'400'000LL)->date;
    for (auto _ : state) {
      const auto start = SteadyClock::now();
      auto events = upcoming_events(c.node->store(), s.app->open_server);
      if (!events) return state.SkipWithError("query failed");
      const auto dates = event_dates(*events, zone);
      const MonthGrid grid = month_grid({shown.year, shown.month, 1});
      marked = 0;
      LocalDate day = grid.first_cell;
      for (int cell = 0; cell < grid.weeks * 7; ++cell, day = add_days(day, 1)) {
        marked += std::find(dates.begin(), dates.end(), std::optional<LocalDate>(day)) != dates.end();
      }
      auto rows = calendar_rows(*events, dates, std::nullopt, now);
      benchmark::DoNotOptimize(rows);
      micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
    }
  });
  report_percentiles(state, micros);
  state.counters["marked_days"] = static_cast<double>(marked);
  if (calendar_query_median_us > 0) {
    state.counters["vs_query"] = state.counters["median_us"] / calendar_query_median_us;
  }
}

// The file chooser of the backup benchmark: always the same target.
class FixedChooser final : public FileDialog {
 public:
  explicit FixedChooser(std::filesystem::path target) : target_(std::move(target)) {}
  Result<std::optional<std::filesystem::path>> save_path(std::string_view) override {
    return std::optional<std::filesystem::path>(target_);
  }

 private:
  std::filesystem::path target_;
};

constexpr std::string_view kBackupPassphrase = "a passphrase of twenty";

// A profile of its own for the backups, opened with the fixed chooser.
std::unique_ptr<App>& backup_app() {
  static std::unique_ptr<App> app = [] {
    Session& s = session();
    if (!s.ready) return std::unique_ptr<App>();
    AppServices services = s.window->services();
    services.file_dialog = std::make_shared<FixedChooser>(s.dir.path() / "bench.qvbackup");
    auto made = App::create(services, s.dir.path() / "backup-data", false);
    return made ? std::move(*made) : nullptr;
  }();
  return app;
}

void BM_BackupDirect(benchmark::State& state) {
  Session& s = session();
  std::unique_ptr<App>& app = backup_app();
  if (!app) return state.SkipWithError("no window");
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    auto saved = export_backup(app->profile_folder, s.dir.path() / "direct.qvbackup",
                               kBackupPassphrase, false, system_random());
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
    if (!saved) return state.SkipWithError(saved.error().message.c_str());
    std::filesystem::remove(s.dir.path() / "direct.qvbackup");
  }
  report_percentiles(state, micros);
  if (!micros.empty()) backup_direct_median_us = micros[micros.size() / 2];
}

void BM_BackupFromDialog(benchmark::State& state) {
  Session& s = session();
  std::unique_ptr<App>& owned = backup_app();
  if (!owned) return state.SkipWithError("no window");
  std::vector<double> micros;
  for (auto _ : state) {
    auto dialog = backup_dialog(owned->data_folder);
    if (!dialog) return state.SkipWithError(dialog.error().message.c_str());
    owned->modal = std::move(*dialog);
    auto& form = std::get<BackupForm>(owned->modal->value);
    form.include_attachments = false;
    form.passphrase.text() = kBackupPassphrase;
    form.confirm.text() = kBackupPassphrase;
    const auto start = SteadyClock::now();
    const Status started = owned->client().with_state(
        [&](ClientState& client) { return start_backup_from_form(*owned, form, client); });
    if (!started) return state.SkipWithError(started.error().message.c_str());
    while (owned->modal) s.window->frame(owned);
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
    std::filesystem::remove(s.dir.path() / "bench.qvbackup");
  }
  report_percentiles(state, micros);
  if (!micros.empty() && backup_direct_median_us > 0) {
    state.counters["vs_direct"] = micros[micros.size() / 2] / backup_direct_median_us;
  }
}

BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FirstScreen)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WideFivePanes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainText4000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LinkText4000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Channel1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PanelsAtLimits)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WorkerTickIdle)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_WorkerTickRendering)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_AddServerIdle)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AddServerDeriving)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ServerSettingsAtLimits)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Channel10000Top)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_Channel10000Scroll)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(800);
BENCHMARK(BM_BareRead100000)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Search100000)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_StreamStopped)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Stream720p)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CalendarQuery500)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CalendarGrid500)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BackupDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BackupFromDialog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  const int code = qv::bench::run_with_baseline(argc, argv, "BM_EmptyFrame/real_time");
  // The window and the profile go before the process does, so the profile's lock is freed
  // cleanly and the renderer shuts down in order.
  auto& s = qv::session();
  qv::backup_app().reset();
  s.app.reset();
  s.window.reset();
  return code;
}
