// What a backup export killed at any point leaves behind is gone once the profile is opened
// again and the same target is written again; what a live export holds is never touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backup/full_backup.h"
#include "backup/stage_folder.h"
#include "crypto/random.h"
#include "store/profile_folders.h"
#include "support/temp_dir.h"
#include "test_profile.h"

namespace qv {
namespace {

std::vector<std::string> names_matching(const std::filesystem::path& folder,
                                        std::string_view part) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(part) != std::string::npos) found.push_back(name);
  }
  return found;
}

// Opens the profile as the device would and exports it, in a child process; _exit(0) when the
// export succeeded.
pid_t start_export(const std::filesystem::path& profile, const std::filesystem::path& target) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  int status = 1;
  {
    auto store = Store::open(profile);
    if (store) {
      auto summary = export_backup(profile, target, test::kPassphrase, true, system_random());
      status = summary ? 0 : 2;
    }
  }
  ::_exit(status);
}

class AbandonedStageTest : public testing::Test {
 protected:
  test::TempDir dir;
  const std::filesystem::path profile_folder = dir.path() / "profile";
  const std::filesystem::path out = dir.path() / "out";
  const std::filesystem::path target = out / "copy.qvbackup";
};

TEST_F(AbandonedStageTest, KilledExportsLeaveNothingOnceTheProfileAndTargetAreUsedAgain) {
  {
    test::TestProfile profile(profile_folder);
    profile.build();
  }
  std::filesystem::create_directories(out);

  // How long a whole export takes here, so that the kills fall all over it.
  const auto started = std::chrono::steady_clock::now();
  const pid_t whole = start_export(profile_folder, target);
  int status = 0;
  ASSERT_EQ(::waitpid(whole, &status, 0), whole);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  std::filesystem::remove(target);

  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 draw(seed);
  std::uniform_int_distribution<long long> when(0, span.count());
  for (int round = 0; round < 8; ++round) {
    const auto delay = std::chrono::microseconds(when(draw));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " +
                 std::to_string(delay.count()) + " us of " + std::to_string(span.count()));
    const pid_t child = start_export(profile_folder, target);
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    {
      auto reopened = Store::open(profile_folder);
      ASSERT_TRUE(reopened) << reopened.error().message;
      EXPECT_TRUE(names_matching(profile_folder, kStageFolderPrefix).empty());
      // The export of a run that was not killed in time is simply there; start again.
      std::filesystem::remove(target);
      auto again = export_backup(profile_folder, target, test::kPassphrase, false, system_random());
      ASSERT_TRUE(again) << again.error().message;
    }
    EXPECT_TRUE(names_matching(out, ".tmp").empty());
    EXPECT_TRUE(names_matching(profile_folder, kStageFolderPrefix).empty());
    std::filesystem::remove(target);
  }
}

// Only abandoned staging folders go: one still held by its maker stays, and so do links and
// folders of other names.
TEST_F(AbandonedStageTest, OpeningAProfileRemovesOnlyAbandonedStagingFolders) {
  std::filesystem::create_directories(profile_folder);
  const std::filesystem::path elsewhere = dir.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep") << "kept";

  auto live = make_stage_dir(profile_folder);
  ASSERT_TRUE(live) << live.error().message;
  std::ofstream(live->path() / "copy") << "in use";
  const std::filesystem::path abandoned = profile_folder / ".profile-stage-Ab12Cd";
  std::filesystem::create_directories(abandoned / "inner");
  std::ofstream(abandoned / "inner" / "quorveline.sqlite3") << "secret";
  const std::filesystem::path link = profile_folder / ".profile-stage-Link01";
  std::filesystem::create_directory_symlink(elsewhere, link);
  const std::filesystem::path longer = profile_folder / ".profile-stage-Ab12Cd7";
  const std::filesystem::path file = profile_folder / ".profile-stage-File01";
  std::filesystem::create_directories(longer);
  std::ofstream(file) << "not a folder";

  {
    auto store = Store::open(profile_folder);
    ASSERT_TRUE(store) << store.error().message;
  }
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(live->path() / "copy"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "keep"));
  EXPECT_TRUE(std::filesystem::exists(longer));
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace qv
