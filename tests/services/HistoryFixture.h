#pragma once

#include <QtTest>
#include <optional>

#include "GenerationFixture.h"
#include "HoldingServer.h"
#include "backend/Value.h"
#include "localbackend/LocalObjectStorage.h"
#include "services/HistoryService.h"
#include "support/TestImages.h"

inline bool waitForPage(HistoryService& history, int count) {
  return waitUntil([&] { return history.generations().size() == count && !history.isLoading(); });
}

// History documents written the way the backend writes them.
struct HistoryFixture : GenerationFixture {
  QString imageUrl;

  bool setUpHistory() {
    if (!setUp()) return false;
    HistoryService::shared().diskCache().clearDisk();
    auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(env.backend().storage());
    if (!storage || storage->write("fixtures/one.png",
                                   testimages::pngBytes(Qt::blue, QSize(40, 20)), "image/png"))
      return false;
    imageUrl = storage->publicUrl("fixtures/one.png");
    return true;
  }

  void addGenerations(const QString& user, int count, const QString& prefix,
                      const QDateTime& when = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC),
                      const QString& status = "completed") {
    for (int i = 0; i < count; ++i) {
      env.backend().store().setDocument(QStringLiteral("users/%1/generations/%2%3")
                                            .arg(user, prefix)
                                            .arg(i, 4, 10, QLatin1Char('0')),
                                        {{"status", status},
                                         {"prompt", "p"},
                                         {"outputImageUrls", QVariantList{imageUrl}},
                                         {"generatedAt", backend::timestampValue(when)}});
    }
  }

  // count generations, newest first, each with its one output on a server of its own in
  // server, so each request names its generation: the row of each server's port.
  QHash<quint16, int> addGenerationsOnOwnServers(HoldingServer& server, int count) {
    QHash<quint16, int> rowOfPort;
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
    for (int i = 0; i < count; ++i) {
      const QString url = server.addUrl();
      rowOfPort.insert(quint16(QUrl(url).port()), i);
      env.backend().store().setDocument(
          QStringLiteral("users/%1/generations/g%2").arg(uid).arg(i, 2, 10, QChar('0')),
          {{"status", "completed"},
           {"outputImageUrls", QVariantList{url}},
           {"generatedAt", backend::timestampValue(when.addSecs(-i))}});
    }
    return rowOfPort;
  }

  // Those generations listened to, their page in, and the listing's first loads holding every
  // load slot; nothing when that did not come about.
  std::optional<QHash<quint16, int>> listeningWithEverySlotHeld(HoldingServer& server, int count) {
    QHash<quint16, int> rowOfPort = addGenerationsOnOwnServers(server, count);
    auto& history = HistoryService::shared();
    history.startListening(uid);
    if (!waitForPage(history, count) ||
        !waitUntil([&] { return server.waiting.size() == HistoryService::kMaxConcurrentLoads; }))
      return std::nullopt;
    return rowOfPort;
  }

  // The user's history of `count` generations, listened to, with its live first page in.
  bool listing(int count) {
    if (!setUpHistory()) return false;
    addGenerations(uid, count, "g");
    HistoryService::shared().startListening(uid);
    return waitForPage(HistoryService::shared(), std::min(count, HistoryService::kPageSize));
  }
};
