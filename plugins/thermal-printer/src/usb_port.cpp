// "usb://PATH": a printer device node, written without blocking from a thread of its own.
//
// The path comes from printer settings that every till of the shop shares, so only a character
// device that sysfs reports as a printer is opened (never a file: no setting may make the till
// write into its database). One job at a time per device: a job that finds the device busy fails
// at once instead of interleaving its bytes with those of a job that timed out.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "thermal_printer/transport.hpp"
#include "transport_internal.hpp"

namespace thermal_printer {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using DeviceKey = std::tuple<dev_t, ino_t, dev_t>;

// Never destroyed: a writer thread may still be finishing when the process exits.
struct Registry {
  std::mutex mutex;
  std::set<DeviceKey> busy;
  std::vector<std::pair<dev_t, ino_t>> stand_ins;
  std::string sysfs_root = "/sys";
};
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

std::string sysfs_root() {
  std::lock_guard lock(registry().mutex);
  return registry().sysfs_root;
}

bool is_stand_in(const struct stat& st) {
  std::lock_guard lock(registry().mutex);
  for (auto [dev, ino] : registry().stand_ins)
    if (dev == st.st_dev && ino == st.st_ino) return true;
  return false;
}

bool acceptable(const struct stat& st) {
  if (is_stand_in(st)) return true;
  return S_ISCHR(st.st_mode) && sysfs_reports_printer(st.st_rdev, sysfs_root());
}

bool claim(const DeviceKey& key) {
  std::lock_guard lock(registry().mutex);
  return registry().busy.insert(key).second;
}

void release(const DeviceKey& key) {
  std::lock_guard lock(registry().mutex);
  registry().busy.erase(key);
}

std::string read_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

std::string busy_text(const std::string& path) { return "USB printer " + path + " is busy with another job"; }

shell::Result<void> write_all(int fd, const std::string& path, const std::vector<std::uint8_t>& data,
                              Clock::time_point deadline) {
  std::size_t sent = 0;
  bool device_error = false;
  while (sent < data.size()) {
    ssize_t n = ::write(fd, data.data() + sent, data.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      device_error = false;
      continue;
    }
    if (n == 0) return shell::err("USB printer " + path + " accepted no data");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return shell::err("write to USB printer " + path + " failed: " + std::strerror(errno));
    if (device_error) return shell::err("write to USB printer " + path + " failed: the device reports an error");
    int left = remaining_ms(deadline);
    if (left == 0) return shell::err(std::string(kUsbTimeout));
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, left);
    if (ready == 0) return shell::err(std::string(kUsbTimeout));
    if (ready < 0 && errno != EINTR) return shell::err("write to USB printer " + path + " failed: " + std::strerror(errno));
    if (ready > 0 && !(p.revents & POLLOUT) && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) device_error = true;
  }
  // The driver may still be sending the last block, and closing would cancel it: wait until the
  // device is ready for more.
  for (;;) {
    int left = remaining_ms(deadline);
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return shell::err("write to USB printer " + path + " failed: " + std::strerror(errno));
    if (ready == 0) return shell::err(std::string(kUsbTimeout));
    if (p.revents & POLLOUT) return {};
    return shell::err("write to USB printer " + path + " failed: the device went away");
  }
}

struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<shell::Result<void>> result;
  bool given_up = false;  // the job already failed with the time-out
};

// What a failed job still has queued must not print later (once paper is loaded), or the retry
// prints the ticket twice. usblp keeps at most one block in flight and kills it when the device
// is closed (its release unlinks the pending transfer), so closing at once, without waiting for
// the block, is what drops it there. A tty-like device (a serial adapter) would instead drain its
// output queue on close, so that queue is flushed first. Bytes the printer itself took already
// stay in its buffer: only a reset of the USB device would clear those, and that is not ours to do.
void discard_queued(int fd) {
  if (::isatty(fd)) (void)::tcflush(fd, TCOFLUSH);
}

}  // namespace

bool sysfs_reports_printer(dev_t rdev, const std::string& root) {
  std::error_code ec;
  fs::path link = fs::path(root) / "dev" / "char" / (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
  fs::path dir = fs::canonical(link, ec);
  if (ec) return false;
  fs::path subsystem = fs::canonical(dir / "subsystem", ec);
  if (ec) return false;
  if (subsystem.filename() == "printer") return true;  // a parallel port printer
  if (subsystem.filename() != "usbmisc") return false;
  // usbmisc also holds other USB class devices (hiddev, ...): only the printer class's lpN nodes.
  std::string name = dir.filename().string();
  if (name.size() < 3 || !name.starts_with("lp") ||
      !std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return read_line(dir.parent_path().parent_path() / "bInterfaceClass") == "07";
}

shell::Result<void> send_usb(const std::string& path, std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0)
    return shell::err(unreachable("cannot open USB printer " + path + ": " + std::strerror(errno)));
  if (!acceptable(before)) return shell::err("refused USB printer " + path + ": not a printer device");
  // No create, no truncate; O_NONBLOCK so that neither the open nor a write can hang the job.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY) return shell::err(busy_text(path));  // another program has it open
    return shell::err(unreachable("cannot open USB printer " + path + ": " + std::strerror(errno)));
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino ||
      opened.st_rdev != before.st_rdev) {
    ::close(fd);
    return shell::err("refused USB printer " + path + ": the device changed while it was opened");
  }
  const DeviceKey key{opened.st_dev, opened.st_ino, opened.st_rdev};
  if (!claim(key)) {
    ::close(fd);
    return shell::err(busy_text(path));
  }

  const auto deadline = Clock::now() + limit;
  auto outcome = std::make_shared<Outcome>();
  try {
    std::thread([fd, key, deadline, outcome, path, data = std::vector<std::uint8_t>(bytes.begin(), bytes.end())] {
      // A device whose reader went away gives EPIPE; its SIGPIPE stays pending on this thread and
      // ends with it.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      auto result = write_all(fd, path, data, deadline);
      {
        // Under the lock: the job cannot be given up between this look and the outcome.
        std::lock_guard lock(outcome->mutex);
        if (!result || outcome->given_up) discard_queued(fd);
        ::close(fd);
        release(key);  // before the outcome is seen, so the next job finds the device free
        outcome->result = std::move(result);
      }
      outcome->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    ::close(fd);
    release(key);
    return shell::err("cannot start the writer for USB printer " + path + ": " + e.what());
  }

  // The writer keeps to the deadline itself; the grace covers a driver that blocks despite
  // O_NONBLOCK, in which case the writer keeps the device (later jobs find it busy) until its
  // write returns.
  std::unique_lock lock(outcome->mutex);
  if (!outcome->done.wait_for(lock, limit + std::chrono::seconds(1), [&] { return outcome->result.has_value(); })) {
    outcome->given_up = true;  // a write that still completes is dropped all the same
    return shell::err(std::string(kUsbTimeout));
  }
  return std::move(*outcome->result);
}

namespace usb_testing {

void accept_stand_in(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  std::lock_guard lock(registry().mutex);
  registry().stand_ins.emplace_back(st.st_dev, st.st_ino);
}

void clear_stand_ins() {
  std::lock_guard lock(registry().mutex);
  registry().stand_ins.clear();
}

void set_sysfs_root(std::string root) {
  std::lock_guard lock(registry().mutex);
  registry().sysfs_root = root.empty() ? "/sys" : std::move(root);
}

}  // namespace usb_testing

}  // namespace thermal_printer
