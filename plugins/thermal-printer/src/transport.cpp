#include "thermal_printer/transport.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "transport_internal.hpp"

namespace thermal_printer {

std::string unreachable(const std::string& text) { return std::string(kUnreachable) + ": " + text; }

std::string limit_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  if (ms > 1000 && ms % 100 == 0) return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
  return std::to_string(ms) + " ms";
}

namespace {

using Clock = std::chrono::steady_clock;

std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\v\f\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A job that failed or timed out after its first byte is reset, never closed cleanly: a clean
// close leaves the bytes still queued here to reach the printer later (once paper is loaded), and
// the retry would then print the ticket a second time. A zero linger makes close send a reset
// and drop this side's queue at once.
void reset_connection(Fd& s) {
  linger now{1, 0};
  (void)::setsockopt(s.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(s.fd);
  s.fd = -1;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// host and port of "host:port" or "[v6]:port".
bool split_address(const std::string& addr, std::string& host, std::string& port) {
  if (!addr.empty() && addr.front() == '[') {
    auto close = addr.find(']');
    if (close == std::string::npos || close + 1 >= addr.size() || addr[close + 1] != ':') return false;
    host = addr.substr(1, close - 1);
    port = addr.substr(close + 2);
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return false;
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return std::stoul(port) <= 65535;
}

int socket_error(int fd) {
  int so_error = 0;
  socklen_t len = sizeof so_error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return errno;
  return so_error;
}

// After the last byte went into the socket: the job only counts as printed once the printer's
// side has acknowledged every byte. A printer that resets the connection (it closed with part of
// the job unread) or that stops acknowledging for the write limit makes the job fail instead of
// vanishing; a slow printer that keeps taking bytes has the limit start again with each step.
shell::Result<void> wait_until_taken(int fd, const std::string& addr, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  int last_unacked = -1;
  bool peer_closed = false;
  int interval = 1;
  std::uint8_t sink[512];
  for (;;) {
    if (int e = socket_error(fd)) return shell::err("write to " + addr + " failed: " + std::strerror(e));
    int unacked = 0;
    if (::ioctl(fd, SIOCOUTQ, &unacked) != 0) return shell::err("write to " + addr + " failed: " + std::strerror(errno));
    if (unacked == 0) {
      // A reset that purged the queue has set the error before the queue emptied.
      if (int e = socket_error(fd)) return shell::err("write to " + addr + " failed: " + std::strerror(e));
      return {};
    }
    if (last_unacked >= 0 && unacked < last_unacked) deadline = Clock::now() + limit;
    last_unacked = unacked;
    int left = remaining_ms(deadline);
    if (left == 0) return shell::err("write to " + addr + " timed out after " + limit_text(limit));
    // Nothing signals "acknowledged", so look again soon; errors and data wake the poll at once.
    pollfd p{fd, static_cast<short>(peer_closed ? 0 : POLLIN | POLLRDHUP), 0};
    int ready = ::poll(&p, 1, std::min(interval, left));
    interval = std::min(interval * 2, 50);
    if (ready > 0 && (p.revents & POLLIN)) {
      ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);  // status bytes the printer volunteers
      if (n == 0) peer_closed = true;
    }
    if (ready > 0 && (p.revents & POLLRDHUP)) peer_closed = true;
  }
}

// Everything after the connect: the bytes, the end of the job, the printer's acknowledgement.
shell::Result<void> write_job(int fd, const std::string& addr, std::span<const std::uint8_t> bytes, const SendLimits& limits) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto secs = std::chrono::duration_cast<std::chrono::microseconds>(limits.write).count();
  timeval limit{static_cast<time_t>(secs / 1000000), static_cast<suseconds_t>(secs % 1000000)};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
    return shell::err(std::string("cannot set the write limit: ") + std::strerror(errno));
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // a failure only costs latency
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a printer that closed its end gives EPIPE here, never a SIGPIPE.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return shell::err("write to " + addr + " timed out after " + limit_text(limits.write));
    if (n <= 0) return shell::err("write to " + addr + " failed: " + std::strerror(n < 0 ? errno : EPIPE));
    sent += static_cast<std::size_t>(n);
  }
  (void)::shutdown(fd, SHUT_WR);  // the printer sees the end of the job; a failure shows below
  return wait_until_taken(fd, addr, limits.write);
}

shell::Result<void> send_tcp(const std::string& addr, std::span<const std::uint8_t> bytes, const SendLimits& limits) {
  std::string host, port;
  if (!split_address(addr, host, port)) return shell::err(unreachable("bad address " + addr + ": invalid socket address"));
  if (host.empty()) return shell::err(unreachable("bad address " + addr + ": no host name"));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return shell::err(unreachable("bad address " + addr + ": " + ::gai_strerror(rc)));
  if (!found) return shell::err(unreachable("bad address " + addr));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, ::freeaddrinfo);

  // Only the first address, within the connect limit.
  Fd s{::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol)};
  if (s.fd < 0) return shell::err(unreachable("cannot connect to " + addr + ": " + std::strerror(errno)));
  if (::connect(s.fd, found->ai_addr, found->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return shell::err(unreachable("cannot connect to " + addr + ": " + std::strerror(errno)));
    const auto deadline = Clock::now() + limits.connect;
    pollfd p{s.fd, POLLOUT, 0};
    int ready;
    do ready = ::poll(&p, 1, remaining_ms(deadline));
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return shell::err(unreachable("cannot connect to " + addr + ": connection timed out"));
    int so_error = ready < 0 ? errno : socket_error(s.fd);
    if (so_error != 0) return shell::err(unreachable("cannot connect to " + addr + ": " + std::strerror(so_error)));
  }
  auto result = write_job(s.fd, addr, bytes, limits);
  if (!result) reset_connection(s);
  return result;
}

}  // namespace

std::string network_address(std::string_view rest) {
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string addr(rest);
  if (addr.find(':') == std::string::npos) addr += ":9100";
  return addr;
}

std::optional<shell::Result<void>> send_direct(std::string_view printer, std::span<const std::uint8_t> bytes,
                                               const SendLimits& limits) {
  std::string_view name = trim(printer);
  if (name.starts_with("tcp://")) return send_tcp(network_address(name.substr(6)), bytes, limits);
  if (name.starts_with("usb://")) return send_usb(std::string(name.substr(6)), bytes, limits.write);
  return std::nullopt;
}

std::string interface_type_from_port(std::string_view port) {
  if (port.starts_with("IP_")) return "Network";
  if (port.size() == 5) {
    std::string l(port);
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (l == "file:") return "File";
  }
  if (port.find(':') != std::string_view::npos) return "Network";
  if (port.starts_with("WSD")) return "Network";
  if (port.starts_with("USB")) return "USB";
  if (port.starts_with("LPT")) return "Parallel";
  if (port.starts_with("COM")) return "Serial";
  return "Other";
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// CUPS backends by scheme: the network ones, the local ports, and HP's own backend, which names
// the port in its path (hp:/usb/..., hp:/net/..., hp:/par/...).
std::string interface_type_from_device_uri(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return "Other";
  std::string scheme = lower(uri.substr(0, colon));
  std::string rest = lower(uri.substr(colon + 1));
  static const char* network[] = {"socket", "ipp", "ipps", "ipp14", "http", "https", "lpd", "dnssd", "mdns", "smb", "implicitclass"};
  for (const char* n : network)
    if (scheme == n) return "Network";
  if (scheme == "usb") return "USB";
  if (scheme == "parallel") return "Parallel";
  if (scheme == "serial") return "Serial";
  if (scheme == "file") return "File";
  if (scheme == "hp") {
    if (rest.starts_with("/usb/")) return "USB";
    if (rest.starts_with("/net/")) return "Network";
    if (rest.starts_with("/par/")) return "Parallel";
  }
  return "Other";
}

// A device URI may carry credentials (smb://user:password@host/queue, ipp://user@host/...): they
// never leave this function.
std::string port_name_from_device_uri(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri);
  auto auth_start = scheme_end + 3;
  auto auth_end = uri.find_first_of("/?#", auth_start);
  if (auth_end == std::string_view::npos) auth_end = uri.size();
  auto at = uri.substr(auth_start, auth_end - auth_start).rfind('@');
  if (at == std::string_view::npos) return std::string(uri);
  return std::string(uri.substr(0, auth_start)) + std::string(uri.substr(auth_start + at + 1));
}

std::uint32_t status_value_from_cups(int state, const std::vector<std::string>& reasons) {
  // The Windows spooler's status bits that printer_status_text reads.
  constexpr std::uint32_t kPaused = 1, kError = 2, kPaperJam = 8, kPaperOut = 16, kOffline = 128, kPrinting = 1024,
                          kOutputBinFull = 2048, kTonerLow = 131072, kNoToner = 262144, kDoorOpen = 4194304;
  std::uint32_t value = 0;
  if (state == 4) value |= kPrinting;
  if (state == 5) value |= kPaused;
  static const std::pair<const char*, std::uint32_t> known[] = {
      {"paused", kPaused},          {"moving-to-paused", kPaused},     {"media-jam", kPaperJam},
      {"media-empty", kPaperOut},   {"media-needed", kPaperOut},       {"offline", kOffline},
      {"shutdown", kOffline},       {"output-area-full", kOutputBinFull}, {"toner-low", kTonerLow},
      {"marker-supply-low", kTonerLow}, {"toner-empty", kNoToner},     {"marker-supply-empty", kNoToner},
      {"door-open", kDoorOpen},     {"cover-open", kDoorOpen},         {"interlock-open", kDoorOpen},
  };
  for (const auto& full : reasons) {
    std::string_view r = full;
    if (r == "offline-report") {  // CUPS backends report an unreachable device this way
      value |= kOffline;
      continue;
    }
    if (r == "none" || r.ends_with("-report")) continue;  // other reports are information only
    bool is_error = false;
    if (r.ends_with("-error")) r.remove_suffix(6), is_error = true;
    else if (r.ends_with("-warning")) r.remove_suffix(8);
    bool matched = false;
    for (auto [name, bit] : known)
      if (r == name) value |= bit, matched = true;
    if (!matched && is_error) value |= kError;
  }
  return value;
}

std::string printer_status_text(std::uint32_t status) {
  switch (status) {
    case 0: return "Idle";
    case 1: return "Paused";
    case 2: return "Error";
    case 4: return "Pending Deletion";
    case 8: return "Paper Jam";
    case 16: return "Paper Out";
    case 32: return "Manual Feed";
    case 64: return "Paper Problem";
    case 128: return "Offline";
    case 256: return "IO Active";
    case 512: return "Printing";
    case 1024: return "Printing";
    case 2048: return "Output Bin Full";
    case 4096: return "Not Available";
    case 8192: return "Waiting";
    case 16384: return "Processing";
    case 32768: return "Initializing";
    case 65536: return "Warming Up";
    case 131072: return "Toner Low";
    case 262144: return "No Toner";
    case 524288: return "Page Punt";
    case 1048576: return "User Intervention";
    case 2097152: return "Out of Memory";
    case 4194304: return "Offline";
    case 8388608: return "Server Unknown";
    default: return "Unknown";
  }
}

}  // namespace thermal_printer
