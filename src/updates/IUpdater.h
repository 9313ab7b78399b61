#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "updates/UpdateFeed.h"

// What the update controller uses of the updater, so that it can run on a stand-in: start,
// the feed's address, the can-check flag, a user-started check, and the updater's one feed
// reader and fetcher (the controller never reads the feed by itself). Main thread only.
class IUpdater : public QObject {
  Q_OBJECT
 public:
  using FeedCallback = std::function<void(const UpdateFeed::Result&)>;
  // The body, or nothing when the fetch failed.
  using FetchCallback = std::function<void(const std::optional<QByteArray>&)>;

  using QObject::QObject;

  // An error's description, or nothing when the updater runs.
  virtual std::optional<QString> start() = 0;
  virtual QUrl feedURL() const = 0;
  virtual bool canCheckForUpdates() const = 0;
  virtual void checkForUpdates() = 0;
  // Both answer on the main thread, and never once the context is gone.
  virtual void readFeed(const QUrl& url, QObject* context, FeedCallback callback) = 0;
  virtual void fetch(const QUrl& url, QObject* context, FetchCallback callback) = 0;

 Q_SIGNALS:
  void canCheckForUpdatesChanged(bool canCheck);
};
