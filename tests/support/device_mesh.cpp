/*
 * Builds a group of devices around one server and drives them tick by tick on the calling thread.
 * open() stores the server id and the invitation code that the joining methods and checks rely on.
 * The joins only progress while step() or run() ticks the devices, and the checks read each node's
 * present state without changing it.
 */
#include "support/device_mesh.h"

#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace qv::test {

Result<std::unique_ptr<DeviceMesh>> DeviceMesh::open(std::size_t count) {
  std::unique_ptr<DeviceMesh> mesh(new DeviceMesh());
  for (std::size_t i = 0; i < count; ++i) {
    QV_TRY(std::unique_ptr<TestDevice> device, TestDevice::open());
    mesh->devices_.push_back(std::move(device));
  }
  Node& owner = mesh->owner().node();
  QV_TRY(mesh->server_, owner.create_server_with_new_key("Mesh", 1));
  // The most an invitation allows, so that joins started again still find uses left.
  const std::uint16_t uses = 100;
  QV_CHECK(owner.create_invite(mesh->server_, uses, 1));
  mesh->invite_ = owner.last_created_invite()->code;
  for (const ChannelRecord& record : owner.servers().at(mesh->server_).policy.channels) {
    if (record.channel.kind == ChannelKind::Text) {
      mesh->general_ = record.channel.id;
      break;
    }
  }
  return mesh;
}

Status DeviceMesh::join() {
  for (std::size_t i = 1; i < devices_.size(); ++i) {
    // The first error ends the loop: members before it have already started joining, those after
    // it have not.
    QV_CHECK(devices_[i]->node().join_with_invite(invite_));
  }
  return {};
}

std::size_t DeviceMesh::retry_failed_joins() {
  std::size_t retried = 0;
  for (std::size_t i = 1; i < devices_.size(); ++i) {
    Node& node = devices_[i]->node();
    // Members that hold the server or are still joining are skipped, and their notices stay
    // queued.
    if (node.servers().count(server_) != 0 || node.join_pending()) continue;
    while (std::optional<std::string> notice = node.notices().pop()) ++join_failures_[*notice];
    if (node.join_with_invite(invite_)) ++retried;
  }
  return retried;
}

bool DeviceMesh::all_joined() const {
  for (const auto& device : devices_) {
    const auto& servers = device->node().servers();
    const auto found = servers.find(server_);
    // The member list includes the device itself, so with 8 devices each must list 8.
    if (found == servers.end() || found->second.policy.policy.members.size() != devices_.size()) {
      return false;
    }
  }
  return true;
}

bool DeviceMesh::full_mesh() const {
  for (const auto& device : devices_) {
    if (device->node().connected_peers(server_) != devices_.size() - 1) return false;
  }
  return true;
}

std::size_t DeviceMesh::doubled_links() const {
  std::size_t doubled = 0;
  for (const auto& device : devices_) {
    std::set<PublicKey> peers;
    std::size_t links = 0;
    for (const auto& [id, link] : device->node().links()) {
      if (link.server_id != server_) continue;
      ++links;
      peers.insert(link.peer);
    }
    // Three links to peers A, A and B give 3 - 2 = 1 doubled link.
    doubled += links - peers.size();
  }
  return doubled;
}

void DeviceMesh::step() {
  for (const auto& device : devices_) device->step();
}

bool DeviceMesh::run(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    step();
    // Checked after the tick and before the deadline, so even a zero deadline gets one tick and
    // one check.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace qv::test
