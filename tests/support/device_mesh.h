// DeviceMesh: one server of many real devices in one process, for the mesh tests and the
// mesh benchmark.
//
// The first device owns the server and makes one invitation; join() has every other device
// join with it at once, as a group of friends handed the same code would. From there the
// members find each other by the dial sweep, as they would anywhere, until every device is
// linked to every other one.
//
//   auto mesh = DeviceMesh::open(8);
//   mesh->join();
//   ASSERT_TRUE(mesh->run([&] { return mesh->all_joined() && mesh->full_mesh(); }));
//
// Thread-safety: driven from the test's thread, like the devices it holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_device.h"

namespace qv::test {

class DeviceMesh {
 public:
  // `count` fresh devices (at least 2), the first owning a new server with one invitation for
  // the others. Fails with the first device's or the owner's error.
  static Result<std::unique_ptr<DeviceMesh>> open(std::size_t count);

  // Every device but the owner starts joining with the invitation.
  Status join();

  TestDevice& device(std::size_t index) { return *devices_.at(index); }
  TestDevice& owner() { return *devices_.front(); }
  std::size_t size() const { return devices_.size(); }
  std::uint64_t server() const { return server_; }
  // The server's first text channel.
  std::uint64_t general() const { return general_; }

  // Starts the join again on every member whose join ended without the server, as its user
  // would; returns how many. The notices those members held are counted in join_failures().
  std::size_t retry_failed_joins();
  const std::map<std::string, std::size_t>& join_failures() const { return join_failures_; }

  // Every device holds the server and knows all the others as members.
  bool all_joined() const;
  // Every device has a confirmed, open link to every other one.
  bool full_mesh() const;
  // Link records beyond one per pair, over all devices; 0 once the mesh has settled.
  std::size_t doubled_links() const;

  // One tick of every device, in turn.
  void step();
  // Ticks until `done` holds (true) or `deadline` has passed (false).
  bool run(const std::function<bool()>& done,
           std::chrono::milliseconds deadline = std::chrono::seconds(30));

 private:
  DeviceMesh() = default;

  std::vector<std::unique_ptr<TestDevice>> devices_;
  std::uint64_t server_ = 0;
  std::uint64_t general_ = 0;
  std::string invite_;
  std::map<std::string, std::size_t> join_failures_;
};

}  // namespace qv::test
