// A stand-in for the till in the guard's process tests: the guard, then a minimal shell App
// with the single-instance and process plugins, and one line on standard output per event:
//   ready gen=<N> exe=<running executable> lock=<held|free>
//   handover <arguments as JSON> <working directory>
//   released lock=<free|held> socket=<gone|present>     (after the before-exit hooks of a restart)
// Standard input: "exit N" ends through the process plugin's exit command; end of input too.
// --window: the guard tells the user in a dialog (window mode), else on standard error.
// --restart=command | --restart=relaunch[:EXE]: once ready (generation 0), restarts through the
// plugin's restart command or shell::relaunch; the new generation gets PROBE_GEN=1.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "instance_guard/instance_guard.hpp"
#include "shell/app.hpp"
#include "shell/instance_paths.hpp"
#include "shell/json.hpp"
#include "shell/plugins.hpp"
#include "shell/process.hpp"

namespace {
constexpr const char* kId = "com.kavrel.instance-probe";

std::mutex g_out;
void say(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The "main thread" of this stand-in: one loop thread running posted tasks in order.
class Loop {
 public:
  Loop() : thread_([this] { run(); }) {}
  ~Loop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return done_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        fn = std::move(tasks_.front());
        tasks_.pop_front();
      }
      fn();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool done_ = false;
  std::thread thread_;
};

std::string self_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("?") : p.string();
}

// Whether anyone holds the machine-wide lock, tested from a fresh open file description.
bool lock_is_free() {
  int fd = ::open(shell::instance_lock_file(kId).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

bool socket_present() {
  auto path = shell::instance_socket_path(kId, false);
  struct stat st {};
  return path && ::lstat(path->c_str(), &st) == 0;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::string restart;
  bool window = false;
  for (const auto& a : args) {
    if (a.rfind("--restart=", 0) == 0) restart = a.substr(10);
    if (a == "--window") window = true;
  }
  const char* gen_env = std::getenv("PROBE_GEN");
  const int gen = gen_env ? std::atoi(gen_env) : 0;

  instance_guard::ensure_single_instance(kId, !window);

  Loop loop;
  shell::Context ctx;
  ctx.identifier = kId;
  shell::App app(ctx);
  app.args = args;
  app.browser_mode = true;
  app.set_main_poster([&loop](std::function<void()> fn) { loop.post(std::move(fn)); });

  std::mutex exit_mutex;
  std::condition_variable exit_cv;
  std::optional<int> exit_code;
  app.set_exit_handler([&](int code) {
    std::lock_guard lock(exit_mutex);
    exit_code = code;
    exit_cv.notify_all();
  });

  auto single = shell::single_instance_plugin([](shell::App&, std::vector<std::string> a, std::string cwd) {
    say("handover " + shell::Json(a).dump() + " " + cwd);
  });
  if (auto r = single->setup(app); !r) {
    say("error " + r.error());
    return 1;
  }
  app.add_plugin(std::move(single));
  app.add_plugin(shell::process_plugin());
  app.on_before_exit(instance_guard::release);

  say("ready gen=" + std::to_string(gen) + " exe=" + self_exe() +
      " lock=" + (instance_guard::holds_lock() ? "held" : "free"));

  if (!restart.empty() && gen == 0) {
    app.on_before_exit([] {
      say(std::string("released lock=") + (lock_is_free() ? "free" : "held") +
          " socket=" + (socket_present() ? "present" : "gone"));
    });
    ::setenv("PROBE_GEN", "1", 1);
    if (restart == "command") {
      shell::Invoke call;
      call.cmd = "restart";
      call.reply = [](shell::Result<shell::Json> r) { say("restart replied " + (r ? r->dump() : r.error())); };
      app.plugin("process")->handle(app, call);
    } else if (restart.rfind("relaunch", 0) == 0) {
      std::filesystem::path exe = restart.size() > 9 ? restart.substr(9) : shell::kSelfExe.string();
      auto r = shell::relaunch(app, exe, args);
      say("restart failed " + (r ? std::string() : r.error()));
    }
    return 1;
  }

  // Standard input drives the end: "exit N" through the plugin's command, end of input as exit 0.
  std::thread input([&app] {
    std::string line;
    int code = 0;
    while (std::getline(std::cin, line)) {
      if (line.rfind("exit", 0) == 0) {
        code = line.size() > 5 ? std::atoi(line.c_str() + 5) : 0;
        break;
      }
    }
    shell::Invoke call;
    call.cmd = "exit";
    call.args = shell::Json{{"code", code}};
    call.reply = [](shell::Result<shell::Json>) {};
    app.plugin("process")->handle(app, call);
  });
  input.detach();

  std::unique_lock lock(exit_mutex);
  exit_cv.wait(lock, [&] { return exit_code.has_value(); });
  int code = *exit_code;
  lock.unlock();
  std::fflush(nullptr);
  std::_Exit(code);  // the input thread may still sit in a read
}
