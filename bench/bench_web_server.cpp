// The loopback server under hostile local clients, all on 127.0.0.1 and bounded in count and time:
// thousands of connections that send half a request and stall, a 512 MB form body and an endless
// request line. Reports what the server held open, how the requests were answered, the peak
// resident memory of the process and the longest stall of the main thread's event loop (which is
// the window's). Targets: open connections never above the cap, the probe answered within a
// second, the event loop never stalled for more than 100 ms, memory flat.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "localbackend/LocalBackend.h"

namespace {

long peakResidentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return -1;
}

int connectTo(quint16 port, bool blocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (!blocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 &&
      errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the head, then up to `total` bytes of filler while no answer has come; gives the status
// line (or what happened) and the bytes sent.
QByteArray streamUntilAnswered(quint16 port, const QByteArray& head, qint64 total, qint64* sent) {
  const int fd = connectTo(port, true);
  if (fd < 0) return "connect failed";
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::send(fd, head.constData(), head.size(), MSG_NOSIGNAL);
  const QByteArray chunk(1024 * 1024, 'a');
  QByteArray answer;
  QElapsedTimer clock;
  clock.start();
  *sent = 0;
  while (*sent < total && clock.elapsed() < 60000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) break;
    const ssize_t n = ::send(fd, chunk.constData(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    *sent += n;
  }
  char buffer[512];
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) > 0) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) answer = QByteArray(buffer, int(n)).split('\r').value(0);
  }
  ::close(fd);
  return answer.isEmpty() ? QByteArray("no answer (connection closed)") : answer;
}

// Runs the client on its own thread while the main thread's event loop serves, and measures the
// longest gap between two 5 ms ticks of that loop.
template <typename Client>
qint64 runBeside(localbackend::LocalWebServer& server, int* maxOpen, Client client) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    client();
    done = true;
  });
  QElapsedTimer sinceTick;
  sinceTick.start();
  qint64 longestGap = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longestGap = qMax(longestGap, sinceTick.restart());
    *maxOpen = qMax(*maxOpen, server.openConnections());
    if (done) QCoreApplication::quit();
  });
  tick.start(5);
  QCoreApplication::exec();
  worker.join();
  return longestGap;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = qMin<rlim_t>(files.rlim_max, 16384);
  ::setrlimit(RLIMIT_NOFILE, &files);

  QTemporaryDir dir;
  localbackend::LocalBackend backend(dir.path());
  if (auto e = backend.open()) {
    std::fprintf(stderr, "open failed: %s\n", qPrintable(e->message));
    return 1;
  }
  localbackend::LocalWebServer& server = backend.webServer();
  const quint16 port = server.port();
  const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
  const int cap = server.limits().maxConnections;
  std::printf("connection cap %d, request time-out %d ms, idle time-out %d ms\n", cap,
              server.limits().requestTimeoutMs, server.limits().idleTimeoutMs);

  // 1. Connections that send half a request and stall, with a well-behaved probe among them.
  const int flood = 5000;
  int maxOpen = 0, closedByServer = 0, stillOpen = 0;
  // Probes: while the stalled ones fill the cap, and once the request time-out has freed it.
  qint64 probeMs[2] = {-1, -1};
  QByteArray probeAnswer[2];
  const long rssBefore = peakResidentKb();
  const qint64 gap = runBeside(server, &maxOpen, [&] {
    std::vector<int> fds;
    const QByteArray half = "POST /login HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\nemail=";
    for (int i = 0; i < flood; ++i) {
      const int fd = connectTo(port, false);
      if (fd >= 0) fds.push_back(fd);
    }
    QElapsedTimer clock;
    clock.start();
    std::vector<bool> sent(fds.size(), false), closed(fds.size(), false);
    int probed = 0;
    while (clock.elapsed() < 20000) {
      int open = 0;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (closed[i]) continue;
        pollfd p{fds[i], short(sent[i] ? POLLIN : POLLOUT), 0};
        if (::poll(&p, 1, 0) > 0) {
          if (!sent[i] && (p.revents & POLLOUT)) {
            sent[i] = ::send(fds[i], half.constData(), half.size(), MSG_NOSIGNAL) > 0;
          } else if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[256];
            if (::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT) <= 0) closed[i] = true;
          }
        }
        if (!closed[i]) ++open;
      }
      stillOpen = open;
      if (probed < 2 && clock.elapsed() > (probed == 0 ? 1000 : 7000)) {
        QElapsedTimer probeClock;
        probeClock.start();
        const int fd = connectTo(port, true);
        const QByteArray get = "GET /login?redirect=pictavo%3A%2F%2Fauth HTTP/1.1\r\n" + host +
                               "Connection: close\r\n\r\n";
        ::send(fd, get.constData(), get.size(), MSG_NOSIGNAL);
        char buffer[64] = {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) > 0 && ::recv(fd, buffer, sizeof buffer - 1, 0) > 0) {
          probeMs[probed] = probeClock.elapsed();
          probeAnswer[probed] = QByteArray(buffer).split('\r').value(0);
        }
        ::close(fd);
        ++probed;
      }
      if (open == 0 && probed == 2) break;
      ::usleep(20000);
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (closed[i]) ++closedByServer;
      ::close(fds[i]);
    }
  });
  std::printf(
      "%d stalled connections: at most %d open at the server (cap %d); %d closed by the server, "
      "%d not closed after 20 s (%d open at the server); probe at 1 s \"%s\" in %lld ms, at 7 s "
      "\"%s\" in %lld ms; longest event-loop stall %lld ms; peak RSS %ld -> %ld KB\n",
      flood, maxOpen, cap, closedByServer, stillOpen, server.openConnections(),
      probeAnswer[0].constData(), probeMs[0], probeAnswer[1].constData(), probeMs[1], gap,
      rssBefore, peakResidentKb());

  // 2. and 3. A 512 MB form body and an endless request line.
  struct Oversized {
    const char* name;
    QByteArray head;
  };
  const Oversized cases[] = {
      {"512 MB POST /login", "POST /login HTTP/1.1\r\n" + host + "Content-Length: 536870912\r\n" +
                                 "Content-Type: application/x-www-form-urlencoded\r\n\r\n"},
      {"256 MB request line", QByteArray("GET /login?redirect=")},
  };
  for (const Oversized& c : cases) {
    qint64 sent = 0;
    QByteArray answer;
    maxOpen = 0;
    QElapsedTimer clock;
    clock.start();
    const qint64 stall = runBeside(server, &maxOpen, [&] {
      answer = streamUntilAnswered(port, c.head, 256ll * 1024 * 1024, &sent);
    });
    std::printf(
        "%s: \"%s\" after %.1f MB sent, in %lld ms; longest event-loop stall %lld ms; "
        "peak RSS %ld KB\n",
        c.name, answer.constData(), sent / 1048576.0, clock.elapsed(), stall, peakResidentKb());
  }
  return 0;
}
