// MediaEngine: the node's narrow view of the voice and video machinery.
//
// The device worker drives audio every 20 ms and moves video frames on each tick; what it asks
// of the audio engine, the video worker and the decoder goes through this interface, so that
// the worker does not change when they arrive. The client builds the real one (the audio
// engine's glue lives with the client, since the node sits below the media code);
// NullMediaEngine stands in for a node started without one: it does nothing and reports
// nothing.
//
// Thread-safety: everything runs on the worker. tick() and publish_decoded_video() run with the
// client's lock held; open_devices() and decode_received_video() run without it, so they must
// not touch the Node or anything else behind the lock.
#pragma once

#include <chrono>

namespace qv {

class Node;

class MediaEngine {
 public:
  virtual ~MediaEngine() = default;

  // The media steps of one worker tick, with the node's lock held: audio encode and mix on
  // their 20 ms deadlines, the own broadcast's frames out, received voice in. A background
  // failure is the engine's to report through the node's notices.
  virtual void tick(Node& node, std::chrono::steady_clock::time_point now) = 0;

  // Opens or closes the audio devices as the last tick() found them wanted, outside the lock:
  // opening a device can take hundreds of milliseconds, and the interface must not wait on it.
  // What came of it is acted on by the next tick().
  virtual void open_devices() = 0;

  // Decodes the video frames taken during tick(), outside the lock.
  virtual void decode_received_video() = 0;

  // Stores what the steps without the lock produced (the newest decoded frames, a listing of
  // the audio devices), with the lock held again.
  virtual void publish_decoded_video(Node& node) = 0;
};

class NullMediaEngine final : public MediaEngine {
 public:
  void tick(Node&, std::chrono::steady_clock::time_point) override {}
  void open_devices() override {}
  void decode_received_video() override {}
  void publish_decoded_video(Node&) override {}
};

}  // namespace qv
