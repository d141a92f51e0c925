#pragma once
// Print jobs run here and nowhere else: one lane (a thread of its own) per printer, made when the
// printer's first job comes. A printer's jobs run in the order they came; a printer that hangs
// (3 s to connect, 15 s to write) holds only its own lane, never another printer's tickets nor
// the pools that run set-up, updates or scans.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell {

class PrintLanes {
 public:
  // Past `max_lanes` printers a new one shares the lane with the fewest printers (names come from
  // the page; the count of threads must not).
  explicit PrintLanes(std::size_t max_lanes = 16);
  ~PrintLanes();
  PrintLanes(const PrintLanes&) = delete;
  PrintLanes& operator=(const PrintLanes&) = delete;

  // Queues the job on the printer's lane. After stop() it is dropped.
  void post(const std::string& printer, std::function<void()> job);

  // Drops queued jobs and waits up to `grace` for the running ones. True when every lane ended
  // (its thread joined); false leaves the late ones running: this object must then stay alive.
  bool stop(std::chrono::milliseconds grace);

  std::size_t lane_count() const;

 private:
  struct Lane {
    std::deque<std::function<void()>> jobs;
    std::condition_variable wake;
    std::size_t printers = 0;
    bool running = true;  // its thread has not returned yet
    std::thread thread;
  };
  void serve(Lane& lane);

  const std::size_t max_lanes_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::map<std::string, Lane*> by_printer_;
  bool stopping_ = false;
  bool joined_ = false;
};

}  // namespace shell
