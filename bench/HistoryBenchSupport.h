#pragma once

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "localbackend/LocalObjectStorage.h"
#include "services/GenerationFixture.h"
#include "services/HistoryDiskCache.h"
#include "services/HistoryService.h"
#include "views/generate/GenerationRun.h"
#include "workspace/ModelSession.h"

// How late the main thread answers: a timer due every 10 ms, each firing's delay past its due
// time. Anything that blocks the main loop shows as one late firing of about its length.
class MainThreadLateness : public QObject {
 public:
  MainThreadLateness() {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
      const qint64 now = m_clock.nsecsElapsed();
      m_late.push_back(std::max(0.0, double(now - m_last) / 1e6 - kIntervalMs));
      m_last = now;
    });
  }
  void start() {
    m_late.clear();
    m_clock.start();
    m_last = 0;
    m_timer.start();
  }
  void stop() { m_timer.stop(); }
  double maxMs() const {
    return m_late.empty() ? 0 : *std::max_element(m_late.begin(), m_late.end());
  }
  double percentileMs(double p) const {
    if (m_late.empty()) return 0;
    std::vector<double> sorted = m_late;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
  }
  size_t samples() const { return m_late.size(); }
  // The longest lateness among the firings [first, end).
  double maxMsBetween(size_t first, size_t end) const {
    end = std::min(end, m_late.size());
    return first >= end ? 0 : *std::max_element(m_late.begin() + first, m_late.begin() + end);
  }
  // The longest lateness outside those spans of firings, each [first, end), in order.
  double maxMsOutside(const std::vector<std::pair<size_t, size_t>>& spans) const {
    double worst = 0;
    size_t at = 0;
    for (const auto& [first, end] : spans) {
      worst = std::max(worst, maxMsBetween(at, first));
      at = std::max(at, end);
    }
    return std::max(worst, maxMsBetween(at, m_late.size()));
  }

 private:
  static constexpr int kIntervalMs = 10;
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = 0;
  std::vector<double> m_late;
};

// The fixture's user signed in with those credits, the history's disk cache empty.
inline bool setUpBenchUser(GenerationFixture& f, qint64 credits = 100) {
  if (!f.setUp(credits)) return false;
  HistoryService::shared().diskCache().clearDisk();
  return true;
}

// A picture like a generated one: a gradient with grain, so its JPEG is of a realistic size.
inline QImage benchPicture(const QSize& size, int seed, int grain) {
  QImage image(size, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, size.width(), size.height());
  gradient.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 160, 220));
  gradient.setColorAt(1, QColor::fromHsv((seed * 47 + 120) % 360, 200, 90));
  painter.fillRect(image.rect(), gradient);
  painter.end();
  QRandomGenerator rng(quint32(seed + 1));
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int d = int(rng.bounded(2 * grain + 1)) - grain;
      const QRgb p = line[x];
      line[x] = qRgb(std::clamp(qRed(p) + d, 0, 255), std::clamp(qGreen(p) + d, 0, 255),
                     std::clamp(qBlue(p) + d, 0, 255));
    }
  }
  return image;
}

// `count` finished generations of four images each in the backend's own store: their outputs
// are real objects in its storage (four pictures of 1024 x 576 shared by all, each URL its own),
// and their 1000-pixel thumbnails are in the history's disk cache. The history's memory is left
// alone (stop and start listening for a cold one).
inline bool buildBenchHistory(GenerationFixture& f, int count, int grain) {
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  if (!storage) return false;
  QList<QImage> thumbnails;
  QVariantList objects;
  for (int k = 0; k < 4; ++k) {
    const QImage output = benchPicture(QSize(1024, 576), k, grain);
    thumbnails << output.scaled(1000, 562, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QString path = QStringLiteral("bench/output-%1.jpg").arg(k);
    if (storage->write(path, HistoryDiskCache::encode(output), "image/jpeg")) return false;
    objects << storage->publicUrl(path);
  }
  return f.writeHistoryWithThumbnails(count, objects, thumbnails);
}

// The generate screen's run of a playground session of the fixture's "t2i" model, four images
// a generation; a failed run is counted and its toast printed.
struct FourImageRun {
  static AIModel textModel() {
    AIModel model;
    model.id = QStringLiteral("t2i");
    model.name = QStringLiteral("Text Model");
    model.credits = 2;
    model.parameters.aspectRatio = AIModel::AspectRatioParameter{{{"1:1"}}, "1:1", true};
    model.parameters.numImages = AIModel::RangeParameter{1, 4, 4, false};
    return model;
  }

  ModelSession session{textModel(), SessionType::playground, true};
  int failures = 0;
  GenerationRun run;

  explicit FourImageRun(AppContext& context)
      : run(context, [this](const QString& message, bool isError) {
          if (isError) ++failures, std::printf("toast: %s\n", qPrintable(message));
        }) {
    session.setVariationCount(4);
  }
  // One generation, to its end (its results in the session); false when it never ended.
  bool generate(const QString& prompt) {
    session.setPrompt(prompt);
    run.generate(&session);
    return waitUntil([&] { return !run.isRunning(&session); }, 120000);
  }
};
