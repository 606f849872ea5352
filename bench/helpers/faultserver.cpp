// A misbehaving health endpoint on 127.0.0.1 for the fault scripts.
//
//   faultserver MODE PORT SECONDS
//     silent  accepts, reads the request and never answers
//     drip    answers a healthy reply, one byte a second
//     close   accepts and closes the connection at once
// Ends by itself after SECONDS (and when its parent dies: it is started by
// the fault script and must never outlive it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void serveSilent(int fd) {
  char buf[4096];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::close(fd);
}

void serveDrip(int fd) {
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"status\":\"UP\"}";
  for (char c : reply) {
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: faultserver silent|drip|close PORT SECONDS\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int port = std::atoi(argv[2]);
  const int seconds = std::atoi(argv[3]);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::signal(SIGPIPE, SIG_IGN);
  ::alarm(static_cast<unsigned>(seconds));  // the default action ends the process

  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server, 64) != 0) {
    std::perror("bind/listen");
    return 1;
  }
  for (;;) {
    const int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (mode == "close") {
      ::close(fd);
    } else if (mode == "drip") {
      std::thread(serveDrip, fd).detach();
    } else {
      std::thread(serveSilent, fd).detach();
    }
  }
}
