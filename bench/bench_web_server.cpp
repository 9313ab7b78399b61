// The loopback server under hostile local clients, all on 127.0.0.1 and bounded in count and time:
// thousands of connections that send half a request and stall, a 512 MB form body, an endless
// request line, and as many keep-alive clients as the server has places, each sending one
// ordinary request every 8 s (the lock-out), with 200 probes among them, and as many clients that
// pipeline page requests back to back (each page costing the main thread nothing, 0.2 ms or
// 1 ms), with 60 probes among them, each a new client fetching a stored object, and as many that
// reconnect for each page (or each batch of 16) while newcomers ask for the sign-in page and the
// stored object on fresh connections. The clients run on a thread of their own; the server
// serves on its own thread, and its pages on the main thread.
// Reports what the server held open, how the requests and the probes were answered, the peak
// resident memory of the process and the longest gap between two 5 ms ticks of the main thread's
// event loop (the window's), which is what the server's work costs the window: a gap there is the
// main thread busy, whatever with. Targets: open connections never above the cap, every probe
// answered (a new client is never locked out) within a second, the event loop never stalled for
// more than 100 ms, memory flat.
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
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "localbackend/LocalBackend.h"
#include "localbackend/LocalObjectStorage.h"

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

// One request on a new blocking connection, answered within timeoutMs: the status line, or empty.
QByteArray probe(quint16 port, const QByteArray& request, int timeoutMs, qint64* ms) {
  QElapsedTimer clock;
  clock.start();
  const int fd = connectTo(port, true);
  if (fd < 0) return {};
  ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
  QByteArray answer;
  char buffer[256];
  pollfd p{fd, POLLIN, 0};
  while (!answer.contains('\r') && clock.elapsed() < timeoutMs &&
         ::poll(&p, 1, int(timeoutMs - clock.elapsed())) > 0) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer += QByteArray(buffer, int(n));
  }
  ::close(fd);
  *ms = clock.elapsed();
  return answer.split('\r').value(0);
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

  // 0. The same measure with no client at all: what the machine's load alone costs the loop.
  int idleOpen = 0;
  const qint64 quietGap = runBeside(server, &idleOpen, [] { ::usleep(3000000); });
  std::printf("no clients, 3 s: longest event-loop stall %lld ms\n", quietGap);

  // 1. Connections that send half a request and stall, with a well-behaved probe among them.
  const int flood = 5000;
  int maxOpen = 0, closedByServer = 0, stillOpen = 0, neverSent = 0;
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
      if (!closed[i] && !sent[i]) ++neverSent;
      ::close(fds[i]);
    }
  });
  std::printf(
      "%d stalled connections: at most %d open at the server (cap %d); %d closed by the server, "
      "%d not closed after 20 s (%d of them never connected; %d open at the server); probe at "
      "1 s \"%s\" in %lld ms, at 7 s "
      "\"%s\" in %lld ms; longest event-loop stall %lld ms; peak RSS %ld -> %ld KB\n",
      flood, maxOpen, cap, closedByServer, stillOpen, neverSent, server.openConnections(),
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

  // 4. The lock-out: `cap` keep-alive clients, each on its own connection sending HEAD
  // /pictavo.css every 8 s (on a new connection when the server has closed its old one), then
  // 200 probes 25 ms apart, each a new client fetching a stored object.
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(backend.storage());
  if (!storage || storage->write(QStringLiteral("bench/probe.png"), QByteArray(20000, 'p'),
                                 QStringLiteral("image/png"))) {
    std::fprintf(stderr, "cannot store the probe object\n");
    return 1;
  }
  const QByteArray object =
      QUrl(storage->publicUrl(QStringLiteral("bench/probe.png"))).path().toUtf8();
  const QByteArray keepAlive = "HEAD /pictavo.css HTTP/1.1\r\n" + host + "\r\n";
  const QByteArray get = "GET " + object + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  constexpr int kProbes = 200;
  constexpr int kEveryMs = 8000;
  int probesServed = 0, keptAliveAnswers = 0, keptAliveReconnects = 0;
  std::vector<qint64> probeTimes;
  maxOpen = 0;
  const qint64 lockoutGap = runBeside(server, &maxOpen, [&] {
    struct Client {
      int fd = -1;
      qint64 nextAt = 0;
    };
    std::vector<Client> clients(static_cast<size_t>(cap));
    QElapsedTimer clock;
    clock.start();
    auto request = [&](Client& c) {
      if (c.fd < 0) {
        c.fd = connectTo(port, true);
        ++keptAliveReconnects;
      }
      if (c.fd >= 0) ::send(c.fd, keepAlive.constData(), keepAlive.size(), MSG_NOSIGNAL);
      c.nextAt = clock.elapsed() + kEveryMs;
    };
    auto drain = [&] {
      for (Client& c : clients) {
        if (c.fd < 0) continue;
        char buffer[4096];
        for (;;) {
          const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0) {
            keptAliveAnswers += int(QByteArray(buffer, int(n)).count("HTTP/1.1 200"));
            continue;
          }
          if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(c.fd);
            c.fd = -1;
          }
          break;
        }
      }
    };
    for (Client& c : clients) request(c);
    keptAliveReconnects = 0;
    // Every place taken and every first request answered, within a bound.
    while (keptAliveAnswers < cap && clock.elapsed() < 5000) {
      drain();
      ::usleep(5000);
    }
    qint64 nextProbe = clock.elapsed();
    for (int sent = 0; sent < kProbes && clock.elapsed() < 30000;) {
      drain();
      for (Client& c : clients)
        if (clock.elapsed() >= c.nextAt) request(c);
      if (clock.elapsed() >= nextProbe) {
        qint64 ms = 0;
        if (probe(port, get, 2000, &ms) == "HTTP/1.1 200 OK") {
          ++probesServed;
          probeTimes.push_back(ms);
        }
        ++sent;
        nextProbe += 25;
      }
      ::usleep(2000);
    }
    // One more round of the keep-alive requests, so that they outlast the probes.
    const qint64 until = clock.elapsed() + kEveryMs + 500;
    while (clock.elapsed() < until) {
      drain();
      for (Client& c : clients)
        if (clock.elapsed() >= c.nextAt) request(c);
      ::usleep(5000);
    }
    for (Client& c : clients)
      if (c.fd >= 0) ::close(c.fd);
  });
  std::sort(probeTimes.begin(), probeTimes.end());
  const auto at = [&](double q) {
    return probeTimes.empty() ? -1 : probeTimes[size_t(q * double(probeTimes.size() - 1))];
  };
  std::printf(
      "%d keep-alive clients, a HEAD every %d s each: %d of %d probes served (median %lld ms, "
      "slowest %lld ms); %d keep-alive answers, %d new connections for them after being closed; "
      "at most %d open at the server; longest event-loop stall %lld ms; peak RSS %ld KB\n",
      cap, kEveryMs / 1000, probesServed, kProbes, at(0.5), at(1.0), keptAliveAnswers,
      keptAliveReconnects, maxOpen, lockoutGap, peakResidentKb());

  // 5. Pipelining neighbours: `cap` clients, each keeping 16 page requests in flight on its
  // connection (a new one when the server closes it), the page costing the main thread pageUs;
  // 60 probes 100 ms apart, each a new client fetching the stored object.
  std::atomic<int> pageUs{0};
  server.addHandler(QStringLiteral("/bench-page"),
                    [&pageUs](const localbackend::WebRequest&, const QString&) {
                      QElapsedTimer busy;
                      busy.start();
                      while (busy.nsecsElapsed() < qint64(pageUs.load()) * 1000) {
                      }
                      return localbackend::WebResponse::text("page", 200);
                    });
  const QByteArray page =
      "GET /bench-page?redirect=pictavo%3A%2F%2Fauth HTTP/1.1\r\n" + host + "\r\n";
  for (int cost : {0, 200, 1000}) {
    pageUs = cost;
    constexpr int kPipelineProbes = 60;
    int served = 0, refused = 0, pages = 0, evicted = 0;
    qint64 slowest = 0;
    maxOpen = 0;
    QElapsedTimer run;
    run.start();
    const qint64 pipelineGap = runBeside(server, &maxOpen, [&] {
      struct Client {
        int fd = -1;
        int inFlight = 0;
        QByteArray pending;
      };
      std::vector<Client> clients(static_cast<size_t>(cap));
      const QByteArray batch = page.repeated(16);
      auto serve = [&](Client& c) {
        if (c.fd < 0) {
          c.fd = connectTo(port, true);
          if (c.fd < 0) return;
          ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
          c.inFlight = 0;
          c.pending.clear();
        }
        char buffer[16384];
        for (;;) {
          const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0) {
            c.pending += QByteArray(buffer, int(n));
            continue;
          }
          if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(c.fd);
            c.fd = -1;
            return;
          }
          break;
        }
        const int answered = int(c.pending.count("HTTP/1.1 200"));
        evicted += int(c.pending.count("HTTP/1.1 503"));
        pages += answered;
        c.inFlight -= answered;
        const qsizetype last = c.pending.lastIndexOf("HTTP/1.1 ");
        c.pending = last < 0 ? QByteArray() : c.pending.mid(last + 9);
        if (c.inFlight <= 0 && ::send(c.fd, batch.constData(), batch.size(),
                                      MSG_NOSIGNAL | MSG_DONTWAIT) == batch.size())
          c.inFlight = 16;
      };
      QElapsedTimer clock;
      clock.start();
      qint64 nextProbe = 1000;  // the neighbours first take every place
      for (int sent = 0; sent < kPipelineProbes && clock.elapsed() < 30000;) {
        for (Client& c : clients) serve(c);
        if (clock.elapsed() >= nextProbe) {
          qint64 ms = 0;
          const QByteArray status = probe(port, get, 2000, &ms);
          if (status == "HTTP/1.1 200 OK") {
            ++served;
            slowest = qMax(slowest, ms);
          } else {
            ++refused;
          }
          ++sent;
          nextProbe += 100;
        }
        ::usleep(1000);
      }
      for (Client& c : clients)
        if (c.fd >= 0) ::close(c.fd);
    });
    std::printf(
        "%d pipelining clients, %d us a page: %d of %d probes served (slowest %lld ms), %d "
        "refused; %.0f pages a second answered, %d answers 503; at most %d open at the server; "
        "longest event-loop stall %lld ms; peak RSS %ld KB\n",
        cap, cost, served, kPipelineProbes, slowest, refused,
        pages * 1000.0 / qMax<qint64>(1, run.elapsed()), evicted, maxOpen, pipelineGap,
        peakResidentKb());
  }
  // 6. Neighbours that reconnect: `cap` clients, each asking for a page on a new connection and
  // leaving it once answered (or pipelining a batch of 16 pages per connection), while a thread
  // of newcomers, one every 250 ms for 30 s, asks on fresh connections for the sign-in page and
  // for the stored object in turn. Every newcomer must be answered: 200, or 503 at worst.
  pageUs = 200;
  const QByteArray signInPage =
      "GET /login?redirect=pictavo%3A%2F%2Fauth HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  for (int perConnection : {1, 16}) {
    int pages = 0, newcomers = 0, newcomersServed = 0, newcomersRefused = 0,
        newcomersUnanswered = 0, reconnects = 0;
    qint64 slowest = 0;
    maxOpen = 0;
    std::atomic<bool> newcomersDone{false};
    QElapsedTimer run;
    run.start();
    const qint64 reconnectGap = runBeside(server, &maxOpen, [&] {
      std::thread arrivals([&] {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; clock.elapsed() < 30000; ++i) {
          const qint64 due = 500 + qint64(i) * 250;  // the neighbours first take every place
          if (clock.elapsed() < due) ::usleep(useconds_t((due - clock.elapsed()) * 1000));
          qint64 ms = 0;
          const QByteArray status = probe(port, i % 2 ? get : signInPage, 5000, &ms);
          ++newcomers;
          if (status == "HTTP/1.1 200 OK") {
            ++newcomersServed;
            slowest = qMax(slowest, ms);
          } else if (status.startsWith("HTTP/1.1 503")) {
            ++newcomersRefused;
          } else {
            ++newcomersUnanswered;
          }
        }
        newcomersDone = true;
      });
      struct Client {
        int fd = -1;
        int owed = 0;
        QByteArray pending;
      };
      std::vector<Client> clients(static_cast<size_t>(cap));
      const QByteArray batch = page.repeated(perConnection);
      std::function<void(Client&)> step = [&](Client& c) {
        if (c.fd < 0) {
          c.fd = connectTo(port, true);
          if (c.fd < 0) return;
          ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
          ++reconnects;
          c.pending.clear();
          c.owed = ::send(c.fd, batch.constData(), batch.size(), MSG_NOSIGNAL) == batch.size()
                       ? perConnection
                       : 0;
        }
        char buffer[16384];
        bool ended = false;
        for (;;) {
          const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0) {
            c.pending += QByteArray(buffer, int(n));
            continue;
          }
          ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
          break;
        }
        const int answered = int(c.pending.count("HTTP/1.1 "));
        pages += int(c.pending.count("HTTP/1.1 200"));
        c.owed -= answered;
        const qsizetype last = c.pending.lastIndexOf("HTTP/1.1 ");
        c.pending = last < 0 ? QByteArray() : c.pending.mid(last + 9);
        if (ended || c.owed <= 0) {
          // Answered (or let go): the next page on a new connection, opened before the last one
          // is closed, as a client's pool does.
          const int previous = c.fd;
          c.fd = -1;
          step(c);
          ::close(previous);
        }
      };
      while (!newcomersDone) {
        for (Client& c : clients) step(c);
        ::usleep(1000);
      }
      arrivals.join();
      for (Client& c : clients)
        if (c.fd >= 0) ::close(c.fd);
    });
    std::printf(
        "%d clients reconnecting after every %d page(s), 200 us a page: %d newcomers (sign-in "
        "page and stored object), %d served (slowest %lld ms), %d answered 503, %d unanswered; "
        "%.0f neighbour pages a second on %d connections; at most %d open at the server; longest "
        "event-loop stall %lld ms; peak RSS %ld KB\n",
        cap, perConnection, newcomers, newcomersServed, slowest, newcomersRefused,
        newcomersUnanswered, pages * 1000.0 / qMax<qint64>(1, run.elapsed()), reconnects, maxOpen,
        reconnectGap, peakResidentKb());
  }

  const qint64 quietAfter = runBeside(server, &idleOpen, [] { ::usleep(3000000); });
  std::printf("no clients again, 3 s: longest event-loop stall %lld ms\n", quietAfter);
  return 0;
}
