// A tiny hand-over client for the process tests: connects to the socket given, sends one
// well-formed hand-over and prints "ack" when the listener answered, "refused" when it closed
// the connection without an answer, "connect-failed <reason>" (exit 2) when it could not connect.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = argv[1];
  if (path.size() >= sizeof addr.sun_path) return 64;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::printf("connect-failed %s\n", std::strerror(errno));
    return 2;
  }
  const std::string msg = "{\"args\":[\"intruder\"],\"cwd\":\"/\"}\n";
  if (::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) < 0) {
    std::printf("refused\n");
    return 0;
  }
  pollfd p{fd, POLLIN, 0};
  char buf[256];
  ssize_t n = ::poll(&p, 1, 10000) == 1 ? ::recv(fd, buf, sizeof buf, 0) : -1;
  std::printf(n > 0 ? "ack\n" : "refused\n");
  ::close(fd);
  return 0;
}
