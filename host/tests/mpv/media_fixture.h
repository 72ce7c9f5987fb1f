// Media for tests and benchmarks of the external player, generated with
// ffmpeg into a cache folder on first use (never committed), and a live-like
// HLS stream served on loopback.
#pragma once

#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace veldra::test {

namespace fs = std::filesystem;

class TestMedia {
 public:
  explicit TestMedia(fs::path cache) : dir_(std::move(cache)) { fs::create_directories(dir_); }

  // An H.264/AAC MP4 of `seconds` seconds at 160x120.
  fs::path clip(int seconds) {
    auto out = dir_ / ("clip" + std::to_string(seconds) + ".mp4");
    generate(out, [&](const fs::path& tmp) {
      return "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
             std::to_string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest -f mp4 '" +
             tmp.string() + "'";
    });
    return out;
  }

  // A text file named like a video: mpv cannot play it (exit code 2).
  fs::path unplayable() {
    auto out = dir_ / "not-a-video.mkv";
    if (!fs::exists(out)) {
      auto tmp = tempName(out);
      std::ofstream(tmp) << "This is a text file, not a Matroska file.\n";
      fs::rename(tmp, out);
    }
    return out;
  }

  // 20 HLS segments of 2 s each (H.264/AAC in MPEG-TS): hls/seg000.ts ...
  static constexpr int kSegments = 20;
  fs::path hls() {
    auto out = dir_ / "hls";
    if (fs::exists(out / "seg019.ts")) return out;
    auto tmp = tempName(out);
    fs::create_directories(tmp);
    run("-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 40 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac "
        "-shortest -f hls -hls_time 2 -hls_list_size 0 -hls_segment_filename '" +
        (tmp / "seg%03d.ts").string() + "' '" + (tmp / "full.m3u8").string() + "'");
    std::error_code ec;
    fs::rename(tmp, out, ec);  // another process may have won the race
    if (ec) fs::remove_all(tmp);
    return out;
  }

 private:
  static fs::path tempName(const fs::path& p) {
    return p.parent_path() / ("." + p.filename().string() + "." + std::to_string(getpid()));
  }
  static void run(const std::string& args) {
    std::string cmd = "ffmpeg -nostdin -v error -y " + args;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + cmd);
  }
  template <typename Args>
  static void generate(const fs::path& out, Args args) {
    if (fs::exists(out)) return;
    auto tmp = tempName(out);
    run(args(tmp));
    fs::rename(tmp, out);
  }
  fs::path dir_;
};

// Serves /live/<name>.m3u8 as a live playlist (no end marker) whose window of
// four 2-second segments moves forward with time, and /live/segNNN.ts.
class LoopbackHls {
 public:
  explicit LoopbackHls(fs::path segments) : dir_(std::move(segments)), t0_(std::chrono::steady_clock::now()) {
    server_.Get(R"(/live/(\w+)\.m3u8)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(playlist(), "application/vnd.apple.mpegurl");
    });
    server_.Get(R"(/live/(seg\d{3}\.ts))", [this](const httplib::Request& req, httplib::Response& res) {
      std::ifstream in(dir_ / req.matches[1].str(), std::ios::binary);
      if (!in) {
        res.status = 404;
        return;
      }
      std::ostringstream body;
      body << in.rdbuf();
      res.set_content(body.str(), "video/mp2t");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~LoopbackHls() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& channel) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/live/" + channel + ".m3u8";
  }

 private:
  std::string playlist() const {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0_).count();
    int newest = std::min<int>(TestMedia::kSegments - 1, 3 + static_cast<int>(elapsed / 2));
    int first = std::max(0, newest - 3);
    std::ostringstream m;
    m << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" << first << "\n";
    for (int i = first; i <= newest; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "seg%03d.ts", i);
      m << "#EXTINF:2.000,\n" << name << "\n";
    }
    return m.str();
  }

  fs::path dir_;
  std::chrono::steady_clock::time_point t0_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A config folder for mpv (MPV_HOME) that keeps it off audio devices and,
// unless `videoOut` says otherwise, off the display.
inline fs::path mpvHome(const fs::path& dir, const std::string& videoOut = "null") {
  fs::create_directories(dir);
  std::ofstream(dir / "mpv.conf") << "vo=" << videoOut << "\nao=null\n";
  return dir;
}

}  // namespace veldra::test
