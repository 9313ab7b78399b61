// Decoding one catalog snapshot of 1,000 full entries, as the live catalog does on every
// snapshot. Target: median under 10 ms. Prints the median and the spread of 51 runs.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "backend/DocumentDatabase.h"
#include "models/AIModel.h"
#include "models/CatalogFixtures.h"

// Times decoding alone: one fixture document is copied into a snapshot of 1,000 entries before any
// clock starts, and each run then decodes the whole snapshot into a fresh list. The sorted run
// times give the median, and the exit status is zero only when that median meets the target and
// the last run decoded every entry.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  constexpr int kEntries = 1000;
  constexpr int kRuns = 51;

  backend::QuerySnapshot snapshot;
  const QVariantMap base = catalogfixtures::fullDocument();
  for (int i = 0; i < kEntries; ++i) {
    QVariantMap data = base;
    const QString id = QStringLiteral("model-%1").arg(i);
    data.insert(QStringLiteral("id"), id);
    data.insert(QStringLiteral("order"), qint64(i));
    snapshot.documents.append({id, QStringLiteral("models/") + id, true, data});
  }

  std::vector<double> millis;
  qsizetype decoded = 0;
  for (int run = 0; run < kRuns; ++run) {
    QElapsedTimer timer;
    timer.start();
    QList<AIModel> models;
    models.reserve(snapshot.documents.size());
    for (const auto& document : snapshot.documents) {
      // An entry that does not decode is skipped, so the list's size counts the successes.
      if (auto model = AIModel::decode(document.data)) models.append(std::move(*model));
    }
    // Read while the list is still alive, so freeing the models is not timed.
    millis.push_back(timer.nsecsElapsed() / 1e6);
    decoded = models.size();
  }
  std::sort(millis.begin(), millis.end());
  // With 51 runs, index 25 is the exact middle.
  const double median = millis[millis.size() / 2];
  std::printf(
      "bench_catalog_decode: %lld of %d entries decoded; median %.3f ms (min %.3f, max %.3f) "
      "over %d runs; target < 10 ms: %s\n",
      static_cast<long long>(decoded), kEntries, median, millis.front(), millis.back(), kRuns,
      median < 10.0 ? "met" : "MISSED");
  return decoded == kEntries && median < 10.0 ? 0 : 1;
}
