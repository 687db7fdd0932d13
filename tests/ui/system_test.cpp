// The desktop helpers: the file chooser's command line and answers, saving a copy of a file,
// the safe base name, the link opener's filter, and programs started from argument vectors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"
#include "ui/system/file_dialog.h"
#include "ui/system/link_opener.h"
#include "ui/system/process.h"
#include "ui/system/save_file_copy.h"

namespace qv {
namespace {

// A file that does not exist yet reads as an empty string rather than an error, which the polling
// loop in the thread test depends on.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream truncates the file, then flushes and closes it at the end of the statement,
// so a read on the next line sees all the bytes.
void write_all(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A chooser that answers as told and remembers what it was asked.
class StandInDialog final : public FileDialog {
 public:
  explicit StandInDialog(Result<std::optional<std::filesystem::path>> answer)
      : answer_(std::move(answer)) {}
  // The answer is returned as a copy, so repeated calls get the same one. The name is recorded
  // without a lock: read `asked` only once the call has finished.
  Result<std::optional<std::filesystem::path>> save_path(std::string_view name) override {
    asked.emplace_back(name);
    return answer_;
  }
  std::vector<std::string> asked;

 private:
  Result<std::optional<std::filesystem::path>> answer_;
};

TEST(FileDialogTest, ZenityIsAskedWithAnArgumentVectorAndItsAnswersAreRead) {
  // The name stays inside one argument with its spaces and shell characters unquoted, because no
  // shell parses the vector.
  EXPECT_EQ(zenity_save_arguments("a b; $(rm -rf ~).txt"),
            (std::vector<std::string>{"zenity", "--file-selection", "--save",
                                      "--confirm-overwrite", "--filename=a b; $(rm -rf ~).txt"}));
  // Three outcomes are told apart: a path, no path with `ok` true when nothing was chosen, and an
  // error with `ok` false.
  struct Case {
    int exit_code;
    std::string out;
    bool ok;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {0, "/home/me/report.pdf\n", true, "/home/me/report.pdf"},
      {1, "", true, std::nullopt},   // cancelled
      {0, "\n", true, std::nullopt},
      {5, "", false, std::nullopt},  // the dialog failed
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    // This runner takes the place of starting zenity. It captures `seen` and `c` by reference, and
    // both outlive the dialog within one pass of the loop.
    ZenityFileDialog dialog([&](const std::vector<std::string>& argv) -> Result<ProcessOutput> {
      seen = argv;
      return ProcessOutput{c.exit_code, c.out};
    });
    const auto answer = dialog.save_path("report.pdf");
    EXPECT_EQ(seen, zenity_save_arguments("report.pdf"));
    ASSERT_EQ(answer.has_value(), c.ok) << c.exit_code;
    if (answer) {
      EXPECT_EQ(answer->has_value(), c.path.has_value());
      if (*answer && c.path) {
        EXPECT_EQ((*answer)->string(), *c.path);
      }
    }
  }
}

TEST(FileDialogTest, NamesFromPeersAreReducedToPlainFileNames) {
  // Slashes and backslashes both separate, and only the part after the last one is kept; if that
  // is empty or "..", the name becomes "file". Control characters are dropped and an invalid UTF-8
  // byte turns into U+FFFD. The limit is 255 bytes, not characters: 254 x's and a two-byte é make
  // 256, so the whole é goes.
  const std::pair<std::string, std::string> cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"../../.bashrc", ".bashrc"},
      {"C:\\Windows\\evil.exe", "evil.exe"},
      {"/etc/passwd", "passwd"},
      {"..", "file"},
      {"dir/", "file"},
      {"", "file"},
      {"a\nb\x01.txt", "ab.txt"},
      {"bad\xff.txt", "bad\xEF\xBF\xBD.txt"},
      {std::string(300, 'x'), std::string(255, 'x')},
      {std::string(254, 'x') + "\u00E9", std::string(254, 'x')},  // never half a character
  };
  for (const auto& [proposed, safe] : cases) EXPECT_EQ(safe_base_name(proposed), safe) << proposed;
}

TEST(SaveFileCopyTest, CopiesOverTheChosenFileAndReportsAFailedCopy) {
  test::TempDir dir;
  const auto stored = dir.path() / "stored.bin";
  write_all(stored, "the received bytes");
  const auto target = dir.path() / "saved.bin";
  // The old contents are 25 bytes and the new ones 18, so a copy that failed to truncate would
  // leave a tail of 7 bytes and fail the comparison.
  write_all(target, "older and longer contents");
  std::vector<std::string> notices;
  const ReportNotice report = [&](std::string text) { notices.push_back(std::move(text)); };

  StandInDialog chosen{std::optional<std::filesystem::path>(target)};
  save_file_copy(chosen, "../../saved.bin", stored, report);
  // The dialog must be offered the reduced name, never the proposed one with its "../" parts.
  EXPECT_EQ(chosen.asked, std::vector<std::string>{"saved.bin"});
  EXPECT_EQ(read_all(target), "the received bytes");
  EXPECT_TRUE(notices.empty());

  // A destination that cannot be written: the user hears of it.
  StandInDialog unwritable{std::optional<std::filesystem::path>(dir.path() / "no" / "such" / "x")};
  save_file_copy(unwritable, "x", stored, report);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with("Could not save the file")) << notices[0];

  // Cancelled or failed dialogs end quietly and touch nothing.
  StandInDialog cancelled{std::optional<std::filesystem::path>{}};
  // A failed dialog holds an error, while a cancelled one holds a value without a path. The count
  // stays at 1 after both, so neither adds a notice.
  StandInDialog failed{tl::unexpected(Error{"no display"})};
  save_file_copy(cancelled, "x", stored, report);
  save_file_copy(failed, "x", stored, report);
  EXPECT_EQ(notices.size(), 1u);
}

TEST(SaveFileCopyTest, ItsThreadWorksOnItsOwnCopies) {
  test::TempDir dir;
  const auto stored = dir.path() / "stored.bin";
  write_all(stored, "bytes");
  const auto target = dir.path() / "saved.bin";
  // Shared ownership lets the thread keep the dialog alive for as long as it needs it.
  auto dialog = std::make_shared<StandInDialog>(std::optional<std::filesystem::path>(target));
  {
    // The caller's name and path go away before the thread needs them.
    std::string name = "saved.bin";
    // The callback captures nothing, so it stays valid whenever the thread calls it.
    start_save_file_copy(dialog, name, stored, [](std::string) {});
  }
  // The test learns that the copy is done only by reading the target, so the deadline turns a copy
  // that never arrives into a failed check instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_all(target) != "bytes" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(read_all(target), "bytes");
}

TEST(LinkOpenerTest, OnlyWebLinksReachTheOpener) {
  // Accepted links come back normalised: scheme and host in lower case, an empty path as "/",
  // outer spaces trimmed and inner ones as %20. Text without a scheme is refused, which also keeps
  // "--help" from reaching the opener as an option.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"https://example.org/a?b=c", "https://example.org/a?b=c"},
      {"HTTP://Example.ORG", "http://example.org/"},
      {"  https://example.org/x y", "https://example.org/x%20y"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:me@example.org", std::nullopt},
      {"ftp://example.org/", std::nullopt},
      {"--help", std::nullopt},
      {"example.org", std::nullopt},
  };
  for (const auto& [link, want] : cases) EXPECT_EQ(openable_link(link), want) << link;

  std::vector<std::vector<std::string>> launched;
  const Launcher launch = [&](const std::vector<std::string>& argv) -> Status {
    launched.push_back(argv);
    return {};
  };
  EXPECT_TRUE(open_link("https://example.org", launch));
  const auto refused = open_link("file:///etc/passwd", launch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Only web links can be opened");
  // Both links went through the same launcher, so a single entry shows that the refused one was
  // stopped before anything was started.
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", "https://example.org/"}));
}

TEST(ProcessTest, ArgumentsReachTheProgramAsTheyAre) {
  // A shell would expand these; an argument vector passes them through.
  const auto ran = run_process({"printf", "%s|%s", "$(echo no)", "a;b *"});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->out, "$(echo no)|a;b *");
  const auto failed = run_process({"false"});
  // A program that ran and exited with 1 is still a result, so callers have to check `exit_code`
  // themselves. Only a program that could not be started gives an error, as the last check shows.
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 1);
  EXPECT_FALSE(run_process({"/nonexistent/program"}));
}

}  // namespace
}  // namespace qv
