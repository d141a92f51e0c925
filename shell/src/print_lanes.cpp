/*
 * Runs print jobs on a limited number of threads, keeping each printer's jobs in posting order.
 * post() ties a printer to a lane on first use, and serve() works through that lane one job at a
 * time, releasing the shared mutex while a job runs. stop() discards queued jobs and waits for the
 * running ones.
 */
#include "shell/print_lanes.hpp"

#include <pthread.h>

#include <algorithm>

namespace shell {

PrintLanes::PrintLanes(std::size_t max_lanes) : max_lanes_(std::max<std::size_t>(1, max_lanes)) {}

PrintLanes::~PrintLanes() { stop(std::chrono::milliseconds::max()); }

std::size_t PrintLanes::lane_count() const {
  std::lock_guard lock(mutex_);
  return lanes_.size();
}

void PrintLanes::post(const std::string& printer, std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  Lane* lane = nullptr;
  if (auto it = by_printer_.find(printer); it != by_printer_.end()) {
    lane = it->second;
  } else if (lanes_.size() < max_lanes_) {
    auto fresh = std::make_unique<Lane>();
    lane = fresh.get();
    lanes_.push_back(std::move(fresh));
    // The new thread blocks on mutex_ in serve() until post() returns, so it finds its first job
    // already queued.
    lane->thread = std::thread([this, lane] { serve(*lane); });
  } else {
    // At the limit, the lane with the fewest printers is shared: with lanes holding 2 and 1, the
    // next printer joins the second.
    lane = std::min_element(lanes_.begin(), lanes_.end(), [](const auto& a, const auto& b) {
             return a->printers < b->printers;
           })->get();
  }
  if (by_printer_.emplace(printer, lane).second) ++lane->printers;
  lane->jobs.push_back(std::move(job));
  lane->wake.notify_one();
}

void PrintLanes::serve(Lane& lane) {
  pthread_setname_np(pthread_self(), "print-lane");
  std::unique_lock lock(mutex_);
  for (;;) {
    lane.wake.wait(lock, [&] { return stopping_ || !lane.jobs.empty(); });
    if (stopping_) break;
    auto job = std::move(lane.jobs.front());
    lane.jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job held goes before the next one starts
    lock.lock();
  }
  lane.running = false;
  ended_.notify_all();
}

// False means a job outlasted the grace period. stopping_ stays set and nothing is joined, so a
// later call can wait again.
bool PrintLanes::stop(std::chrono::milliseconds grace) {
  std::vector<std::function<void()>> dropped;  // destroyed outside the lock
  std::unique_lock lock(mutex_);
  if (joined_) return true;
  stopping_ = true;
  for (auto& lane : lanes_) {
    for (auto& job : lane->jobs) dropped.push_back(std::move(job));
    lane->jobs.clear();
    lane->wake.notify_all();
  }
  auto all_ended = [&] {
    return std::none_of(lanes_.begin(), lanes_.end(), [](const auto& l) { return l->running; });
  };
  bool ended;
  // max() gets an untimed wait because adding it to the current time would overflow.
  if (grace == std::chrono::milliseconds::max())
    ended_.wait(lock, all_ended), ended = true;
  else
    ended = ended_.wait_for(lock, grace, all_ended);
  if (!ended) return false;
  joined_ = true;
  lock.unlock();
  for (auto& lane : lanes_)
    if (lane->thread.joinable()) lane->thread.join();
  return true;
}

}  // namespace shell
