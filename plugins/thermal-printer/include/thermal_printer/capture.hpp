#pragma once
// A printer for tests: listens on a loopback TCP port and records every job (the bytes of one
// connection, from accept to the sender's end of stream). A connection the sender resets is no
// job: it is kept apart, with the bytes read before the reset.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/result.hpp"

namespace thermal_printer::capture {

using Bytes = std::vector<std::uint8_t>;

class CapturePrinter {
 public:
  // Port 0 picks a free one. Listens on 127.0.0.1 only.
  static shell::Result<std::unique_ptr<CapturePrinter>> start(std::uint16_t port = 0);
  // On another IPv4 address of this host: for tests whose printers sit inside network namespaces
  // of their own (a printer found by discovery on 10.x.y.z:9100).
  static shell::Result<std::unique_ptr<CapturePrinter>> start_on(const std::string& ipv4, std::uint16_t port);
  ~CapturePrinter();
  CapturePrinter(const CapturePrinter&) = delete;
  CapturePrinter& operator=(const CapturePrinter&) = delete;

  std::uint16_t port() const { return port_; }
  // "tcp://ADDRESS:PORT", the printer name a job uses.
  std::string address() const;

  // Waits until at least count jobs have ended; false when the time runs out first.
  bool wait_for_jobs(std::size_t count, std::chrono::milliseconds timeout) const;
  std::vector<Bytes> jobs() const;
  // Called on the capture's thread for each finished job.
  void on_job(std::function<void(const Bytes&)> fn);

  // Connections the sender reset, each with the bytes read from it before the reset.
  bool wait_for_resets(std::size_t count, std::chrono::milliseconds timeout) const;
  std::vector<Bytes> resets() const;
  // A printer that stops taking data (paper out, cover open): it accepts connections but reads
  // nothing until resume_reading, which answers how many bytes were waiting unread in the open
  // connections at that moment.
  void stop_reading();
  std::size_t resume_reading();

 private:
  CapturePrinter() = default;
  void loop();
  void wake(char why);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::string host_ = "127.0.0.1";
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Bytes> jobs_;
  std::vector<Bytes> resets_;
  bool reading_ = true;
  std::size_t resumes_ = 0, resumed_ = 0;  // asked for, carried out
  std::size_t unread_at_resume_ = 0;
  std::function<void(const Bytes&)> on_job_;
};

}  // namespace thermal_printer::capture
