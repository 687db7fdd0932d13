#include "platform/thread_name.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv {
namespace {

TEST(ThreadNameTest, NamesTheCallingThreadCuttingToFifteenBytes) {
  struct NameCase {
    std::string_view asked;
    std::string_view shown;
  };
  const NameCase cases[] = {
      {"net", "net"},
      {"fifteen-bytes-x", "fifteen-bytes-x"},
      {"quorveline-device", "quorveline-devi"},
      {"quorveline-d\xC3\xA9v", "quorveline-d\xC3\xA9v"},   // 15 bytes, ends on a whole é
      {"quorveline-d\xC3\xA9\xC3\xA9", "quorveline-d\xC3\xA9"},  // the second é would be split
      {std::string_view("ab\0cd", 5), "ab"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.shown);
    // A thread of its own, so the test runner's main thread keeps its name.
    std::string shown;
    std::thread([&] {
      set_current_thread_name(c.asked);
      shown = current_thread_name();
    }).join();
    EXPECT_EQ(shown, c.shown);
  }
}

}  // namespace
}  // namespace qv
