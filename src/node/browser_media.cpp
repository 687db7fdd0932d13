#include "node/browser_media.h"

#include <cstdint>
#include <utility>

namespace qv {

void receive_browser_voice(const LinkTable& links, const ServerMap& servers, Voice& voice,
                           NetEvent::BrowserVoice heard) {
  const LinkState* link = links.find(heard.link_id);
  if (!link) return;
  const auto server = servers.find(link->server_id);
  if (server == servers.end()) return;
  const auto presence = server->second.presences.find(link->peer);
  if (presence == server->second.presences.end() || !presence->second.voice_channel) return;
  // Whether that channel is ours, and the member may speak in it unmuted, is the voice
  // part's to decide, as for any frame.
  const std::uint64_t channel = *presence->second.voice_channel;
  voice.receive(*link, VoicePacket{channel, heard.sequence, std::move(heard.opus)});
}

}  // namespace qv
