/*
 * Serves a table of declared devices and hands out streams that the test drives by hand.
 * open_stream() gives the caller ownership and registers a plain pointer per direction, which the
 * stream's destructor takes out again through closed(). The host must therefore outlive its
 * streams. The mutex covers the stream registry, the open counts and the closing order, but not
 * the device table or the preset failures.
 */
#include "support/fake_audio_host.h"

namespace qv::test {

FakeAudioStream::FakeAudioStream(FakeAudioHost& host, AudioDirection direction, DeviceFormat format,
                                 StreamCallback& callback, std::optional<std::string> start_failure)
    : host_(host),
      direction_(direction),
      format_(format),
      callback_(callback),
      start_failure_(std::move(start_failure)) {}

FakeAudioStream::~FakeAudioStream() { host_.closed(this); }

Status FakeAudioStream::start() {
  // Qualified because the class's own fail(), which raises a stream error, would hide the
  // namespace function. A failed start leaves started_ false.
  if (start_failure_) return qv::fail(*start_failure_);
  started_ = true;
  return ok();
}

void FakeAudioHost::add_device(std::string name, std::optional<DeviceFormat> input,
                               std::optional<DeviceFormat> output) {
  Entry entry;
  entry.device.name = std::move(name);
  entry.device.input = input.has_value();
  entry.device.output = output.has_value();
  // The id is the entry's index, taken before the push: the third device gets 2. default_format()
  // looks the entry up by it.
  entry.device.host_id = static_cast<std::uint32_t>(entries_.size());
  entry.input = input;
  entry.output = output;
  entries_.push_back(std::move(entry));
}

void FakeAudioHost::set_default(AudioDirection direction, std::optional<std::string> name) {
  (direction == AudioDirection::Input ? default_input_ : default_output_) = std::move(name);
}

void FakeAudioHost::fail_open(AudioDirection direction, std::string text) {
  open_failures_[direction] = std::move(text);
}

void FakeAudioHost::fail_start(AudioDirection direction, std::string text) {
  start_failures_[direction] = std::move(text);
}

FakeAudioStream* FakeAudioHost::stream(AudioDirection direction) {
  std::lock_guard lock(mutex_);
  auto found = streams_.find(direction);
  // The lock covers the lookup alone; the pointer is valid only until the stream's owner destroys
  // it.
  return found == streams_.end() ? nullptr : found->second;
}

int FakeAudioHost::opened(AudioDirection direction) const {
  std::lock_guard lock(mutex_);
  auto found = opened_.find(direction);
  return found == opened_.end() ? 0 : found->second;
}

std::vector<AudioDirection> FakeAudioHost::closed_order() const {
  std::lock_guard lock(mutex_);
  return closed_order_;
}

void FakeAudioHost::closed(FakeAudioStream* stream) {
  std::lock_guard lock(mutex_);
  closed_order_.push_back(stream->direction());
  auto found = streams_.find(stream->direction());
  // When a second stream of the same direction was opened before the first closed, the registry
  // already points to the second, and closing the first must leave it there.
  if (found != streams_.end() && found->second == stream) streams_.erase(found);
}

Result<std::vector<AudioDevice>> FakeAudioHost::devices() {
  if (enumeration_failure_) return fail(*enumeration_failure_);
  std::vector<AudioDevice> all;
  for (const Entry& entry : entries_) all.push_back(entry.device);
  return all;
}

std::optional<AudioDevice> FakeAudioHost::default_device(AudioDirection direction) {
  const auto& name = direction == AudioDirection::Input ? default_input_ : default_output_;
  if (!name) return std::nullopt;
  for (const Entry& entry : entries_) {
    // The first entry of that name wins when names repeat; a default naming no declared device
    // gives none.
    if (entry.device.name == *name) return entry.device;
  }
  return std::nullopt;
}

Result<DeviceFormat> FakeAudioHost::default_format(const AudioDevice& device,
                                                   AudioDirection direction) {
  const Entry& entry = entries_.at(device.host_id);
  const auto& format = direction == AudioDirection::Input ? entry.input : entry.output;
  if (!format) return fail("The device has no such direction");
  return *format;
}

Result<std::unique_ptr<AudioStream>> FakeAudioHost::open_stream(const AudioDevice&,
                                                                AudioDirection direction,
                                                                const DeviceFormat& format,
                                                                StreamCallback& callback) {
  // A preset failure stays in force for later opens too, and a refused open is not counted in
  // opened().
  if (auto failure = open_failures_.find(direction); failure != open_failures_.end()) {
    return fail(failure->second);
  }
  std::optional<std::string> start_failure;
  if (auto failure = start_failures_.find(direction); failure != start_failures_.end()) {
    // Copied into the stream now, so a later fail_start() affects only streams opened after it.
    start_failure = failure->second;
  }
  auto stream = std::make_unique<FakeAudioStream>(*this, direction, format, callback,
                                                  std::move(start_failure));
  std::lock_guard lock(mutex_);
  streams_[direction] = stream.get();
  ++opened_[direction];
  return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace qv::test
