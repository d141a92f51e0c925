#pragma once
// Logging facade: one named logger per target ("app_lib", "app_lib::lan", ...), all
// writing to the same sinks (standard error, and a file once the shell knows its folder).
// Warnings and errors reach the file at once, other records within a second.
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <string>

namespace shell::log {

std::shared_ptr<spdlog::logger> get(const std::string& target);

// Adds a rotating file sink in the given folder to every logger, present and future.
void add_file_sink(const std::filesystem::path& file);

// Level for every logger (tests quieten it); TILL_LOG (trace..off) sets it at start.
void set_level(spdlog::level::level_enum level);

// Writes out whatever the sinks still buffer: for the paths that end the process (a termination
// signal), where the one-second flush may not come round again.
void flush();

}  // namespace shell::log
