#include "shell/log.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace shell::log {

namespace {
// How long an ordinary record may wait in the file's buffer; warnings and errors never wait.
constexpr auto kFlushEvery = std::chrono::seconds(1);
constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v";

struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
  spdlog::level::level_enum level = spdlog::level::info;
  std::jthread flusher;  // declared last: stopped before the sinks go
  Registry() {
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    if (const char* env = std::getenv("TILL_LOG")) level = spdlog::level::from_str(env);
  }
};
Registry& registry() {
  static Registry r;
  return r;
}

void flush_sinks(Registry& r) {
  std::vector<spdlog::sink_ptr> sinks;
  {
    std::lock_guard lock(r.mutex);
    sinks = r.sinks;
  }
  for (auto& s : sinks) {
    try {
      s->flush();
    } catch (const spdlog::spdlog_ex&) {
      // A full disk or a vanished file: the records stay buffered for the next try.
    }
  }
}

// Flushes every sink each kFlushEvery, so a crash or a kill loses at most that much.
void start_flusher(Registry& r) {
  r.flusher = std::jthread([&r](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock lock(m);
    while (!stop.stop_requested()) {
      wake.wait_for(lock, stop, kFlushEvery, [] { return false; });
      if (!stop.stop_requested()) flush_sinks(r);
    }
  });
}
}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& l : r.loggers)
    if (l->name() == target) return l;
  auto logger = std::make_shared<spdlog::logger>(target, r.sinks.begin(), r.sinks.end());
  logger->set_level(r.level);
  logger->set_pattern(kPattern);
  logger->flush_on(spdlog::level::warn);
  r.loggers.push_back(logger);
  return logger;
}

void add_file_sink(const std::filesystem::path& file) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  spdlog::sink_ptr sink;
  try {
    sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), 5 * 1024 * 1024, 3);
  } catch (const spdlog::spdlog_ex&) {
    return;  // no log file; standard error still gets everything
  }
  // Set here as well: a logger's pattern only reaches the sinks it had when it was made.
  sink->set_pattern(kPattern);
  r.sinks.push_back(sink);
  for (auto& l : r.loggers) l->sinks().push_back(sink);
  if (!r.flusher.joinable()) start_flusher(r);
}

void set_level(spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  for (auto& l : r.loggers) l->set_level(level);
}

void flush() { flush_sinks(registry()); }

}  // namespace shell::log
