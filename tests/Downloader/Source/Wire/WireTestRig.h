// What the peer-wire tests share: the owner side of one connection of the connection layer (its
// received bytes kept under a lock, as the connection manager keeps them, and handed to the wire
// by the test's own loop), a handler that records what the messages told it, and the reference
// peer (tests/support/peer_wire_reference.py, libtorrent) as a process with its lines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Downloader/Conn.h"
#include "Downloader/PeerWire.h"

extern char** environ;

namespace WireTest {

namespace Conn = Quorvane::Net::Conn;
using Clock = std::chrono::steady_clock;

// One connection's events, kept for the test's loop.
class Endpoint {
 public:
  static bool Callback(Conn::ConnId id, const Quorvane::Net::Address*, int event, void* context, const uint8_t* data,
                       uint32_t* length) {
    auto* self = static_cast<Endpoint*>(context);
    std::lock_guard<std::mutex> hold(self->mutex_);
    if (event == Conn::kEventConnected && self->id_ == 0) self->id_ = id;
    if (event == Conn::kEventData) self->pending_.append(reinterpret_cast<const char*>(data), *length);
    if (event == Conn::kEventClosed || event == Conn::kEventConnectFailed) self->closed_ = true;
    return true;
  }

  Conn::ConnId Id() {
    std::lock_guard<std::mutex> hold(mutex_);
    return id_;
  }
  bool Closed() {
    std::lock_guard<std::mutex> hold(mutex_);
    return closed_;
  }
  // Moves what arrived into the wire.
  void Deliver(Downloader::PeerWire& wire) {
    std::string bytes;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      bytes.swap(pending_);
    }
    if (!bytes.empty()) wire.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

 private:
  std::mutex mutex_;  // guards the fields below; taken on the network thread and the test's
  Conn::ConnId id_ = 0;
  std::string pending_;
  bool closed_ = false;
};

struct Block {
  uint32_t piece, begin, length;
  bool operator==(const Block& other) const {
    return piece == other.piece && begin == other.begin && length == other.length;
  }
};

// Records every message; optional hooks act on pieces and requests.
class Recorder : public Downloader::PeerMessageHandler {
 public:
  void OnChoke() override { Note("choke"); }
  void OnUnchoke() override { Note("unchoke"); }
  void OnInterested() override { Note("interested"); }
  void OnNotInterested() override { Note("not interested"); }
  void OnHave(uint32_t piece) override {
    Note("have");
    haves.push_back(piece);
  }
  void OnBitfield(Downloader::PieceBitfield&& pieces) override {
    Note("bitfield");
    bitfield = std::move(pieces);
  }
  void OnRequest(uint32_t piece, uint32_t begin, uint32_t length) override {
    Note("request");
    requests.push_back({piece, begin, length});
  }
  void OnPiece(uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length) override {
    Note("piece");
    if (onPiece) onPiece(piece, begin, data, length);
  }
  void OnCancel(uint32_t piece, uint32_t begin, uint32_t length) override {
    Note("cancel");
    cancels.push_back({piece, begin, length});
  }
  int Count(const std::string& what) const {
    int n = 0;
    for (const std::string& seen : events) n += seen == what;
    return n;
  }

  std::vector<std::string> events;
  std::vector<uint32_t> haves;
  std::vector<Block> requests, cancels;
  Downloader::PieceBitfield bitfield;
  std::function<void(uint32_t, uint32_t, const uint8_t*, uint32_t)> onPiece;

 private:
  void Note(const char* what) { events.emplace_back(what); }
};

// A child process with its standard input and output on pipes, read line by line.
class ReferencePeer {
 public:
  explicit ReferencePeer(const std::vector<std::string>& arguments) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~ReferencePeer() {
    Command("quit");
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (output_ >= 0) close(output_);
  }
  ReferencePeer(const ReferencePeer&) = delete;
  ReferencePeer& operator=(const ReferencePeer&) = delete;

  void Command(const std::string& line) {
    const std::string text = line + "\n";
    if (input_ >= 0) (void)!write(input_, text.data(), text.size());
  }
  // Reads what arrived within the time; the lines so far are in Lines().
  void Poll(int milliseconds) {
    pollfd p{output_, POLLIN, 0};
    if (output_ < 0 || poll(&p, 1, milliseconds) <= 0) return;
    char buffer[8192];
    const ssize_t n = read(output_, buffer, sizeof buffer);
    if (n <= 0) {
      close(output_);
      output_ = -1;
      return;
    }
    partial_.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = partial_.find('\n')) != std::string::npos; partial_.erase(0, end + 1)) {
      lines_.push_back(partial_.substr(0, end));
    }
  }
  bool Has(const std::string& prefix) const {
    for (const std::string& line : lines_) {
      if (line.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  // The first line that starts with the prefix, waiting up to the deadline; "" when none came.
  std::string WaitFor(const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      for (const std::string& line : lines_) {
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
      }
      if (output_ < 0) break;
      Poll(20);
    }
    return "";
  }
  const std::vector<std::string>& Lines() const { return lines_; }
  std::string Transcript() const {
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace WireTest
