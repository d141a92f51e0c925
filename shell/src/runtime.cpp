/*
 * Runs the worker and blocking pools beside the print lanes and ends them all under one time
 * limit. shutdown() tells everything to stop first, then waits for the pools through a helper
 * thread and for the lanes with the time left. After a false result it can be called again with a
 * new limit.
 */
#include "shell/runtime.hpp"

#include <algorithm>
#include <condition_variable>

namespace shell {

namespace {
// Zero asks for the default: the hardware thread count, capped at fallback and never below 2. With
// fallback 8, 4 hardware threads give 4, and an unknown count of 0 gives 2.
unsigned pick(unsigned wanted, unsigned fallback) {
  if (wanted) return wanted;
  return std::max(2u, std::min(fallback, std::thread::hardware_concurrency()));
}
}  // namespace

struct Runtime::JoinState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : pool_(pick(workers, 8)), blocking_(pick(blocking_threads, 16)) {}

Runtime::~Runtime() { shutdown(); }

boost::asio::any_io_executor Runtime::executor() { return pool_.get_executor(); }

void Runtime::shutdown() { shutdown(std::chrono::milliseconds::max()); }

bool Runtime::shutdown(std::chrono::milliseconds grace) {
  const auto start = std::chrono::steady_clock::now();
  (void)print_.stop(std::chrono::milliseconds(0));  // drops queued tickets now; waited for below
  std::shared_ptr<JoinState> state;
  {
    std::lock_guard lock(join_mutex_);
    // Only the first call stops the pools and starts the helper; later calls wait on the same
    // state.
    if (!joiner_) {
      pool_.stop();
      blocking_.stop();
      join_state_ = std::make_shared<JoinState>();
      // thread_pool::join has no time limit: a thread of its own joins, this one waits bounded.
      joiner_ = std::make_shared<std::thread>([this, s = join_state_] {
        pool_.join();
        blocking_.join();
        std::lock_guard l(s->mutex);
        s->done = true;
        s->cv.notify_all();
      });
    }
    state = join_state_;
  }
  const bool forever = grace == std::chrono::milliseconds::max();
  bool joined;
  {
    std::unique_lock lock(state->mutex);
    if (forever)
      state->cv.wait(lock, [&] { return state->done; }), joined = true;
    else
      joined = state->cv.wait_until(lock, start + grace, [&] { return state->done; });
  }
  // Pools and lanes share the limit: if the pools took 70 of 100 ms, the lanes get at most 30.
  const auto left = forever ? grace
                            : std::max(std::chrono::milliseconds(0),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           start + grace - std::chrono::steady_clock::now()));
  const bool printed = print_.stop(left);
  if (!joined || !printed) return false;
  std::lock_guard lock(join_mutex_);
  // Checked and joined under join_mutex_, so concurrent callers cannot both join the helper.
  if (joiner_ && joiner_->joinable()) joiner_->join();
  return true;
}

}  // namespace shell
