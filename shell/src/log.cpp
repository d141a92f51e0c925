#include "shell/log.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace shell::log {

namespace {
struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
  spdlog::level::level_enum level = spdlog::level::info;
  Registry() {
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    if (const char* env = std::getenv("TILL_LOG")) level = spdlog::level::from_str(env);
  }
};
Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& l : r.loggers)
    if (l->name() == target) return l;
  auto logger = std::make_shared<spdlog::logger>(target, r.sinks.begin(), r.sinks.end());
  logger->set_level(r.level);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v");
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
  r.sinks.push_back(sink);
  for (auto& l : r.loggers) l->sinks().push_back(sink);
}

void set_level(spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  for (auto& l : r.loggers) l->set_level(level);
}

}  // namespace shell::log
