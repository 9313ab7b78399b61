// A commit on the main thread until its listener's callback has run: the round trip a view
// waits for after the backend writes a document. Target: median under 2 ms.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "localbackend/LocalDocumentStore.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  localbackend::LocalDocumentStore store;
  if (auto e = store.open(dir.filePath(QStringLiteral("documents.sqlite")))) {
    std::fprintf(stderr, "open failed: %s\n", qPrintable(e->message));
    return 1;
  }
  // A busy collection around the watched document, as a user's generations would be.
  for (int i = 0; i < 500; ++i)
    store.setDocument(
        QStringLiteral("users/u1/generations/g%1").arg(i),
        {{QStringLiteral("status"), QStringLiteral("completed")},
         {QStringLiteral("prompt"), QStringLiteral("a lighthouse at dusk, %1").arg(i)}});
  qint64 seen = -1;
  const QString path = QStringLiteral("users/u1/generations/g250");
  auto registration = store.addDocumentListener(
      path, &app, [&](const std::optional<backend::DocumentSnapshot>& s, const auto&) {
        if (s) seen = s->data.value(QStringLiteral("n")).toLongLong();
      });
  QCoreApplication::processEvents();

  const int runs = 300;
  std::vector<double> ms;
  QElapsedTimer timer;
  for (int i = 0; i < runs; ++i) {
    timer.start();
    store.mergeDocument(path, {{QStringLiteral("n"), i}});
    while (seen != i) QCoreApplication::processEvents();
    ms.push_back(timer.nsecsElapsed() / 1e6);
  }
  registration.remove();
  std::sort(ms.begin(), ms.end());
  std::printf("listener round trip (commit to callback), %d runs: median %.3f ms, p90 %.3f ms\n",
              runs, ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
  return 0;
}
