// Ending the app: every pool stops before what its tasks use is freed, and a task that does not
// return in time is reported, so the caller can end the process without freeing anything.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "shell/app.hpp"
#include "shell/plugin.hpp"

using namespace shell;

namespace {

// A plugin whose running tasks use the plugin itself (as the updater's do) until told to stop.
class Busy : public Plugin {
 public:
  explicit Busy(std::shared_ptr<std::atomic<bool>> ended) : ended_(std::move(ended)) {}
  ~Busy() override { ended_->store(true); }
  std::string name() const override { return "busy"; }
  bool handle(App&, Invoke&) override { return false; }

  void start(App& app, std::promise<void>& started_blocking, std::promise<void>& started_print) {
    app.runtime().spawn_blocking([this, &started_blocking] {
      started_blocking.set_value();
      work();
    });
    app.runtime().spawn_print("tcp://kitchen", [this, &started_print] {
      started_print.set_value();
      work();
    });
    app.runtime().spawn([this] { work(); });
  }
  std::atomic<bool> stop{false};
  std::atomic<int> touches{0};

 private:
  void work() {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!stop && std::chrono::steady_clock::now() < until) {
      touches.fetch_add(1);  // the plugin's own memory, as long as the task runs
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    touches.fetch_add(1);
  }
  std::shared_ptr<std::atomic<bool>> ended_;
};

}  // namespace

TEST(Teardown, TheAppWaitsForItsTasksBeforeFreeingThePluginsTheyUse) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> blocking, print;
  {
    App app(Context{});
    auto busy = std::make_unique<Busy>(ended);
    Busy* raw = busy.get();
    app.add_plugin(std::move(busy));
    raw->start(app, blocking, print);
    blocking.get_future().wait();
    print.get_future().wait();
  }  // the tasks still run here; under AddressSanitizer a freed plugin would show at once
  EXPECT_TRUE(ended->load());
}

TEST(Teardown, StopTasksReportsATaskThatDoesNotReturnInTime) {
  App app(Context{});
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto busy = std::make_unique<Busy>(ended);
  Busy* raw = busy.get();
  app.add_plugin(std::move(busy));
  std::promise<void> held, release;
  auto released = release.get_future().share();
  std::promise<void> blocking, print;
  raw->start(app, blocking, print);
  app.runtime().spawn_blocking([&held, released] {
    held.set_value();
    released.wait();
  });
  held.get_future().wait();
  bool dropped_ran = false;
  EXPECT_FALSE(app.stop_tasks(std::chrono::milliseconds(20))) << "a task is still held";
  app.runtime().spawn_print("tcp://bar", [&dropped_ran] { dropped_ran = true; });  // after the stop: dropped
  raw->stop = true;
  release.set_value();
  EXPECT_TRUE(app.stop_tasks(std::chrono::seconds(30)));
  EXPECT_FALSE(dropped_ran);
  EXPECT_FALSE(ended->load()) << "stopping the tasks frees nothing";
}
