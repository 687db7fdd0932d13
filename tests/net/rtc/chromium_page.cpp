/*
 * Runs a headless browser against a one-connection-at-a-time HTTP server on a loopback port that
 * the kernel picks. The constructor starts the server thread, and launch() then spawns Chromium on
 * the server's root URL. From there the page drives everything: it fetches itself, posts its
 * offer, which the answer callback turns into the reply, and posts progress lines that reports()
 * joins under a mutex. The destructor stops the browser first and the server after it.
 * media_page() builds a page that also sends audio and video, and read_page_view() turns that
 * page's report lines back into numbers.
 */
#include "chromium_page.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace qv {
namespace {

constexpr char kPage[] = R"(<!doctype html>
<html><body><script>
const report = (text) => fetch('/report', {method: 'POST', body: String(text)});
(async () => {
  try {
    const pc = new RTCPeerConnection();
    const channel = pc.createDataChannel('quorveline-v3');
    channel.binaryType = 'arraybuffer';
    channel.onopen = () => report('open');
    channel.onclose = () => report('closed');
    channel.onmessage = (e) => channel.send(e.data);
    pc.oniceconnectionstatechange = () => report('ice ' + pc.iceConnectionState);
    await pc.setLocalDescription(await pc.createOffer());
    const response = await fetch('/offer', {method: 'POST', body: pc.localDescription.sdp});
    await pc.setRemoteDescription({type: 'answer', sdp: await response.text()});
    report('answered');
  } catch (e) {
    report('error ' + e);
  }
})();
</script></body></html>
)";

// Reads one HTTP request, splitting it at the blank line into head and body. Returns false when
// the peer closes, a call fails, or nothing arrives for 10 seconds. That limit applies to each
// wait, not to the whole request.
bool read_request(int client, std::string& head, std::string& body) {
  std::string data;
  char buffer[65536];
  std::size_t header_end = std::string::npos;
  // Stays 0 when there is no Content-Length header, so a GET is complete as soon as its head has
  // arrived.
  std::size_t length = 0;
  for (;;) {
    pollfd ready{client, POLLIN, 0};
    if (poll(&ready, 1, 10'000) <= 0) return false;
    const ssize_t got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(got));
    if (header_end == std::string::npos) {
      // Searches all the data so far, because the four separator bytes can be split between two
      // reads.
      header_end = data.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      head = data.substr(0, header_end);
      // Header names are case-insensitive, so the search runs on a lowered copy and the caller
      // still gets the head as sent.
      std::string lower = head;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::size_t at = lower.find("content-length:");
      // 15 is the length of "content-length:". stoul skips the space after it and stops at the
      // line's end.
      if (at != std::string::npos) length = std::stoul(lower.substr(at + 15));
    }
    // With a head of 100 bytes and a length of 20, the request is complete at 124 bytes: head, 4
    // separator bytes, body.
    if (data.size() >= header_end + 4 + length) {
      body = data.substr(header_end + 4, length);
      return true;
    }
  }
}

// Sends a complete 200 reply. It announces that the connection closes, which matches serve()
// closing each client after one request.
void respond(int client, const std::string& type, const std::string& body) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                            "\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < reply.size()) {
    // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error; otherwise SIGPIPE would by default end the whole test process.
    const ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

ChromiumPage::ChromiumPage(AnswerOffer answer_offer, std::string page)
    : answer_offer_(std::move(answer_offer)), page_(page.empty() ? std::string(kPage) : std::move(page)) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still 0, so the kernel assigns a free one and parallel runs do not
  // collide. getsockname below reads back which one it was.
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, 16);
  socklen_t size = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  // Started last, since the thread uses the listener at once. The mutex and the report list are
  // declared after the thread member, but all members are constructed by the time this body runs.
  server_ = std::thread([this] { serve(); });
}

ChromiumPage::~ChromiumPage() {
  if (browser_ > 0) {
    // The negative pid signals the whole process group that launch() created, so the helper
    // processes get the signal too.
    kill(-browser_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // waitpid with WNOHANG returns 0 while the browser still runs and reaps it once it has ended.
    // After 5 seconds the group is killed outright, and the blocking wait then collects it.
    while (waitpid(browser_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-browser_, SIGKILL);
        waitpid(browser_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The flag is set before the shutdown, which wakes a blocked accept with an error. The
  // descriptor is closed only after the join, so the server thread never calls accept on a closed
  // or reused number.
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  server_.join();
  close(listener_);
}

bool ChromiumPage::available() { return access(kChromiumPath, X_OK) == 0; }

bool ChromiumPage::launch(const std::filesystem::path& profile_dir) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/";
  const std::string profile = "--user-data-dir=" + profile_dir.string();
  std::vector<std::string> args = {kChromiumPath,
                                   "--headless=new",
                                   "--no-sandbox",
                                   profile,
                                   "--no-first-run",
                                   "--disable-gpu",
                                   "--disable-extensions",
                                   "--allow-loopback-in-peer-connection",
                                   // pages play and capture sound without a click
                                   "--autoplay-policy=no-user-gesture-required",
                                   url};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so the browser's helpers end with it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id equals the child's pid. The destructor relies on this when
  // it signals -browser_.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 go to /dev/null, which keeps the browser's own logging out of the test
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int result = posix_spawn(&browser_, kChromiumPath, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns an error number and may leave the pid unspecified on failure. Resetting it
  // to -1 makes the destructor skip the signals and the wait.
  if (result != 0) browser_ = -1;
  return result == 0;
}

// Copies under the lock because the server thread may be appending. Reports "answered" and "open"
// come out as "answered\nopen\n".
std::string ChromiumPage::reports() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const std::string& line : reports_) out += line + "\n";
  return out;
}

// Handles one client to its end before accepting the next, so a slow answer callback also holds
// back the reports that arrive meanwhile.
void ChromiumPage::serve() {
  while (!stopping_) {
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    handle(client);
    close(client);
  }
}

void ChromiumPage::handle(int client) {
  std::string head, body;
  if (!read_request(client, head, body)) return;
  // rfind with position 0 matches only at the start, which makes it a prefix test.
  if (head.rfind("POST /offer", 0) == 0) {
    respond(client, "application/sdp", answer_offer_(std::move(body)));
  } else if (head.rfind("POST /report", 0) == 0) {
    {
      // The inner scope releases the lock before the reply is written, so a slow client cannot
      // block reports().
      std::lock_guard lock(mutex_);
      reports_.push_back(body);
    }
    respond(client, "text/plain", "");
  } else if (head.rfind("GET / ", 0) == 0) {
    respond(client, "text/html", page_);
  } else {
    respond(client, "text/plain", "");
  }
}

std::string media_page(std::string_view codec, const std::vector<Bytes>& on_open) {
  // The page offers only the wanted codec, or reports "no codec" and stops. The "peak" report
  // names the loudest bin of a 4096-point spectrum, whose bins are 48000 / 4096, about 11.7 Hz,
  // apart. A 440 Hz tone therefore lands in bin 38 and reads as 445, so a test has to allow some
  // tolerance.
  std::string page = R"(<!doctype html>
<html><body><audio id="out" autoplay muted></audio><script>
const report = (text) => fetch('/report', {method: 'POST', body: String(text)});
const CODEC = '@CODEC@';
const ON_OPEN = [@ON_OPEN@];
const fromHex = (hex) => new Uint8Array(hex.match(/../g).map((b) => parseInt(b, 16)));
(async () => {
  try {
    const audio = new AudioContext({sampleRate: 48000});
    await audio.resume();
    const tone = audio.createOscillator();
    tone.frequency.value = 440;
    const toPeer = audio.createMediaStreamDestination();
    tone.connect(toPeer);
    tone.start();
    const canvas = document.createElement('canvas');
    canvas.width = 320; canvas.height = 240;
    const g = canvas.getContext('2d');
    let tick = 0;
    const paint = () => {
      g.fillStyle = 'rgb(200,40,40)'; g.fillRect(0, 0, 320, 240);
      g.fillStyle = 'rgb(255,255,255)'; g.fillRect((tick++ * 4) % 280, 200, 40, 40);
    };
    paint(); setInterval(paint, 33);
    const camera = canvas.captureStream(30);
    const pc = new RTCPeerConnection();
    pc.addTrack(toPeer.stream.getAudioTracks()[0], toPeer.stream);
    const video = pc.addTransceiver(camera.getVideoTracks()[0], {direction: 'sendrecv', streams: [camera]});
    const wanted = RTCRtpReceiver.getCapabilities('video').codecs.filter((c) =>
        c.mimeType.toLowerCase() === ('video/' + CODEC).toLowerCase() &&
        (CODEC !== 'H264' || ((c.sdpFmtpLine || '').includes('packetization-mode=1') &&
                              (c.sdpFmtpLine || '').includes('42e01f'))));
    if (wanted.length === 0) { report('no codec'); return; }
    video.setCodecPreferences(wanted);
    const channel = pc.createDataChannel('quorveline-v3');
    channel.binaryType = 'arraybuffer';
    channel.onopen = () => {
      for (const hex of ON_OPEN) channel.send(fromHex(hex));
      report('open');
    };
    pc.oniceconnectionstatechange = () => report('ice ' + pc.iceConnectionState);
    pc.ontrack = (e) => {
      if (e.track.kind !== 'audio') return;
      // Chromium only pulls a remote track's audio when an element plays it.
      document.getElementById('out').srcObject = new MediaStream([e.track]);
      const analyser = audio.createAnalyser();
      analyser.fftSize = 4096;
      audio.createMediaStreamSource(new MediaStream([e.track])).connect(analyser);
      const bins = new Float32Array(analyser.frequencyBinCount);
      setInterval(() => {
        analyser.getFloatFrequencyData(bins);
        let best = 1;
        for (let i = 2; i < bins.length; ++i) if (bins[i] > bins[best]) best = i;
        report('peak ' + Math.round(best * audio.sampleRate / analyser.fftSize) + ' ' + Math.round(bins[best]));
      }, 250);
    };
    setInterval(async () => {
      (await pc.getStats()).forEach((s) => {
        if (s.type === 'inbound-rtp' && s.kind === 'video') report('frames ' + (s.framesDecoded || 0));
      });
    }, 250);
    await pc.setLocalDescription(await pc.createOffer());
    const response = await fetch('/offer', {method: 'POST', body: pc.localDescription.sdp});
    await pc.setRemoteDescription({type: 'answer', sdp: await response.text()});
    report('answered');
  } catch (e) {
    report('error ' + e);
  }
})();
</script></body></html>
)";
  // 7 and 9 are the lengths of the two placeholders, and each replace fills the first occurrence.
  page.replace(page.find("@CODEC@"), 7, codec);
  std::string messages;
  for (const Bytes& message : on_open) {
    // Builds the inside of a JavaScript array: messages 01 and 23 become '01', '23'. Hex needs no
    // escaping in the script. An empty list leaves an empty array.
    messages += messages.empty() ? "'" : ", '";
    messages += to_hex(message) + "'";
  }
  page.replace(page.find("@ON_OPEN@"), 9, messages);
  return page;
}

PageView read_page_view(const std::string& reports) {
  PageView view;
  std::istringstream lines(reports);
  std::string line;
  while (std::getline(lines, line)) {
    // Later lines overwrite earlier ones, so the view holds the newest measurement. stol stops at
    // the first non-digit: "peak 445 -30" gives 445 and leaves out the level.
    if (line.rfind("frames ", 0) == 0) view.frames = std::stol(line.substr(7));
    if (line.rfind("peak ", 0) == 0) view.peak_hz = std::stol(line.substr(5));
    if (line == "no codec") view.no_codec = true;
  }
  return view;
}

}  // namespace qv
