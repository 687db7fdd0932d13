/*
 * Turns a save or open request into a zenity command line, runs it through the injected runner,
 * and maps the exit code and printed text to a path, no choice, or an error. The public methods of
 * ZenityFileDialog differ only in the arguments they build and all end in run. safe_base_name is
 * separate from that path: the argument builders insert the suggested name as given, so a caller
 * holding an untrusted name reduces it first.
 */
#include "ui/system/file_dialog.h"

#include "encoding/utf8.h"

namespace qv {

std::vector<std::string> zenity_save_arguments(std::string_view suggested_name) {
  return {"zenity", "--file-selection", "--save", "--confirm-overwrite",
          "--filename=" + std::string(suggested_name)};
}

std::vector<std::string> zenity_filtered_arguments(const FileTypeFilter& filter, bool save,
                                                   std::string_view suggested_name) {
  std::vector<std::string> arguments = {"zenity", "--file-selection"};
  if (save) {
    arguments.emplace_back("--save");
    arguments.emplace_back("--confirm-overwrite");
    arguments.push_back("--filename=" + std::string(suggested_name));
  }
  // A filter named "Images" with extension "png" becomes "--file-filter=Images | *.png": the
  // label, a bar, then the pattern.
  arguments.push_back("--file-filter=" + std::string(filter.name) + " | *." +
                      std::string(filter.extension));
  return arguments;
}

Result<std::optional<std::filesystem::path>> ZenityFileDialog::save_path(
    std::string_view suggested_name) {
  return run(zenity_save_arguments(suggested_name));
}

Result<std::optional<std::filesystem::path>> ZenityFileDialog::save_filtered_path(
    std::string_view suggested_name, const FileTypeFilter& filter) {
  return run(zenity_filtered_arguments(filter, true, suggested_name));
}

Result<std::optional<std::filesystem::path>> ZenityFileDialog::open_path(
    const FileTypeFilter& filter) {
  // The empty name is never read, because it is used only when saving.
  return run(zenity_filtered_arguments(filter, false, {}));
}

Result<std::optional<std::filesystem::path>> ZenityFileDialog::run(
    const std::vector<std::string>& arguments) {
  auto ran = run_(arguments);
  if (!ran) return tl::unexpected(std::move(ran.error()));
  // zenity answers 1 when the user cancels or closes the dialog, 0 with the path on a line.
  if (ran->exit_code == 1) return std::optional<std::filesystem::path>{};
  if (ran->exit_code != 0) return fail("The file dialog failed.");
  // Only trailing line ends are removed, so spaces that belong to the file name survive.
  std::string path = std::move(ran->out);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  // Success with nothing printed counts as a cancel, so callers never receive an empty path.
  if (path.empty()) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>(std::filesystem::path(path));
}

std::string safe_base_name(std::string_view proposed) {
  // Both separators count on every platform: "a\b/c.txt" gives "c.txt", while "dir/" leaves
  // nothing and ends as "file".
  const std::size_t cut = proposed.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? proposed : proposed.substr(cut + 1);
  std::string name;
  for (char c : last) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and dropped as control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    name += c;
  }
  // Whole characters only, and the lossy form of anything that is not UTF-8.
  name = lossy_utf8_per_subsequence(name);
  // The limit is in bytes and is checked after the conversion above, which can change the length.
  if (name.size() > 255) {
    // The cut moves back while it would land on a continuation byte. With a three-byte character
    // at 254 to 256, it goes from 255 to 254 and drops the whole character.
    std::size_t end = 255;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  // Tested last, because removing control characters can itself leave an empty name or a dot name.
  if (name.empty() || name == "." || name == "..") return "file";
  return name;
}

}  // namespace qv
