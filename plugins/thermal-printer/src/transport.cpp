#include "thermal_printer/transport.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstring>
#include <memory>

#include "shell/log.hpp"
#include "thermal_printer/plugin.hpp"

namespace thermal_printer {

namespace {

constexpr int kConnectMs = 3000;
constexpr int kWriteSeconds = 15;

std::string unreachable(const std::string& text) { return std::string(kUnreachable) + ": " + text; }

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

shell::Result<void> send_tcp(const std::string& addr, std::span<const std::uint8_t> bytes) {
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
    pollfd p{s.fd, POLLOUT, 0};
    int ready;
    do ready = ::poll(&p, 1, kConnectMs);
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return shell::err(unreachable("cannot connect to " + addr + ": connection timed out"));
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (ready < 0) so_error = errno;
    else ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) return shell::err(unreachable("cannot connect to " + addr + ": " + std::strerror(so_error)));
  }
  int flags = ::fcntl(s.fd, F_GETFL);
  ::fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval limit{kWriteSeconds, 0};
  if (::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
    return shell::err(std::string("cannot set the write limit: ") + std::strerror(errno));
  int one = 1;
  (void)::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // a failure only costs latency
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(s.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return shell::err("write to " + addr + " timed out after " + std::to_string(kWriteSeconds) + " s");
    if (n <= 0) return shell::err("write to " + addr + " failed: " + std::strerror(n < 0 ? errno : EPIPE));
    sent += static_cast<std::size_t>(n);
  }
  (void)::shutdown(s.fd, SHUT_WR);  // the printer sees the end of the job; nothing to do if it is gone
  return {};
}

}  // namespace

std::string network_address(std::string_view rest) {
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string addr(rest);
  if (addr.find(':') == std::string::npos) addr += ":9100";
  return addr;
}

std::optional<shell::Result<void>> send_direct(std::string_view printer, std::span<const std::uint8_t> bytes) {
  std::string_view name = trim(printer);
  if (name.starts_with("tcp://")) return send_tcp(network_address(name.substr(6)), bytes);
  if (name.starts_with("usb://"))
    return shell::Result<void>(shell::err("USB printers are not supported by this build yet (" + std::string(name) + ")"));
  return std::nullopt;
}

shell::Result<void> print_raw(std::string_view printer, std::span<const std::uint8_t> bytes) {
  shell::log::get(kSpoolerLogTarget)
      ->debug("Sending raw data to printer '{}' ({} bytes)", printer, bytes.size());
  return shell::err("The print spooler is not supported by this build yet: cannot print to '" + std::string(printer) +
                    "'");
}

shell::Result<std::vector<PrinterInfo>> enum_local_printers() { return std::vector<PrinterInfo>{}; }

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
