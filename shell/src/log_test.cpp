// The log file keeps up with the till: warnings at once, the rest within a second, all of it on
// an explicit flush. Each test runs in a process of its own, so the file sink stays with it.
#include "shell/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "till-log-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool file_gets(const fs::path& file, const std::string& line,
               std::chrono::seconds deadline = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (read_all(file).find(line) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return read_all(file).find(line) != std::string::npos;
}

TEST(LogFile, WarningsAtOnceTheRestSoonAndAllOnFlush) {
  TempDir dir;
  const auto file = dir.path / "till.log";
  shell::log::set_level(spdlog::level::info);
  auto log = shell::log::get("shell::log_test");
  shell::log::add_file_sink(file);

  // Written by the log call itself: no waiting.
  log->warn("a warning goes out at once");
  EXPECT_NE(read_all(file).find("warning shell::log_test: a warning goes out at once"), std::string::npos);
  log->error("so does an error");
  EXPECT_NE(read_all(file).find("error shell::log_test: so does an error"), std::string::npos);

  // A logger made after the file was added writes there too, and flushes the same way.
  auto later = shell::log::get("shell::log_test::later");
  later->warn("from a later logger");
  EXPECT_NE(read_all(file).find("shell::log_test::later: from a later logger"), std::string::npos);

  // An ordinary record arrives by the timed flush, with nothing else pushing it out.
  log->info("an info line on its own");
  EXPECT_TRUE(file_gets(file, "info shell::log_test: an info line on its own")) << read_all(file);

  // And by an explicit flush, whatever the timer is doing.
  for (int i = 0; i < 50; ++i) log->info("line {} before the flush", i);
  shell::log::flush();
  EXPECT_NE(read_all(file).find("line 49 before the flush"), std::string::npos) << read_all(file);
}

}  // namespace
