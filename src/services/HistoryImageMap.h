#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

// One kind of history image held in memory: one entry per generation with its images and, for
// full images, their encoded bytes and URLs by the same index. The maps the views read are
// views of these entries, so an entry is cached exactly while it is published, and its images,
// bytes and URLs leave together. Bounded by a count and a byte budget, least recently used
// first, so memory stays flat while a user scrolls a long history. Pinned entries (what is on
// screen) are never dropped to make room, so loads for what is not yet seen only use the room
// the pinned ones leave.
class HistoryImageMap {
 public:
  struct Entry {
    QList<QImage> images;
    QList<QByteArray> bytes;  // published only when there is one per image
    QStringList urls;         // the same
  };

  HistoryImageMap(int countLimit, qint64 budgetBytes)
      : m_countLimit(countLimit), m_budget(budgetBytes) {}

  const QHash<QString, QList<QImage>>& images() const { return m_images; }
  const QHash<QString, QList<QByteArray>>& bytes() const { return m_bytes; }
  const QHash<QString, QStringList>& urls() const { return m_urls; }
  bool contains(const QString& id) const { return m_images.contains(id); }

  // The entry's images; a hit counts as a use.
  std::optional<QList<QImage>> take(const QString& id) {
    auto it = m_images.constFind(id);
    if (it == m_images.cend()) return std::nullopt;
    m_order.removeOne(id);
    m_order.append(id);
    return it.value();
  }

  // Replaces the id's entry. Returns the ids dropped to stay within the limits; the entry just
  // put is never among them.
  QStringList insert(const QString& id, const Entry& entry) {
    remove(id);
    m_images.insert(id, entry.images);
    if (!entry.bytes.isEmpty() && entry.bytes.size() == entry.images.size())
      m_bytes.insert(id, entry.bytes);
    if (!entry.urls.isEmpty() && entry.urls.size() == entry.images.size())
      m_urls.insert(id, entry.urls);
    const qint64 c = costOf(id);
    m_costs.insert(id, c);
    m_total += c;
    m_order.append(id);
    return trim(id);
  }

  // The ids that must stay; entries over the limits that are no longer pinned are dropped now.
  // Returns the ids dropped.
  QStringList setPinned(const QSet<QString>& ids) {
    m_pinned = ids;
    return trim({});
  }
  bool isPinned(const QString& id) const { return m_pinned.contains(id); }
  qint64 totalBytes() const { return m_total; }

  // How many times over each image is held: this map's own and the copies that viewers make of
  // what it publishes (which they drop with it), so all of them fit in the one budget. Returns
  // the ids dropped to fit.
  QStringList setImageCopies(int copies) {
    copies = std::max(1, copies);
    if (copies == m_imageCopies) return {};
    m_imageCopies = copies;
    m_total = 0;
    for (auto it = m_costs.begin(); it != m_costs.end(); ++it) {
      it.value() = costOf(it.key());
      m_total += it.value();
    }
    return trim({});
  }
  int imageCopies() const { return m_imageCopies; }

  bool remove(const QString& id) {
    auto it = m_images.find(id);
    if (it == m_images.end()) return false;
    QList<QImage> images = std::move(it.value());
    m_images.erase(it);
    QList<QByteArray> bytes = m_bytes.take(id);
    m_urls.remove(id);
    m_total -= m_costs.take(id);
    m_order.removeOne(id);
    if (m_release) m_release(std::move(images), std::move(bytes));
    return true;
  }

  // Where a dropped entry's pictures and bytes go (freed here when none is set): a large
  // picture's memory goes back to the system as it is freed, which takes long enough to stall a
  // scroll, so the service frees them on a worker.
  using Release = std::function<void(QList<QImage>&&, QList<QByteArray>&&)>;
  void setRelease(Release release) { m_release = std::move(release); }

  void clear() {
    m_images.clear();
    m_bytes.clear();
    m_urls.clear();
    m_costs.clear();
    m_order.clear();
    m_total = 0;
  }

 private:
  // Drops the least recently used entries that are neither pinned nor kept until the limits
  // hold again, or nothing more may go.
  QStringList trim(const QString& kept) {
    QStringList dropped;
    for (qsizetype at = 0;
         (m_total > m_budget || m_order.size() > m_countLimit) && at < m_order.size();) {
      const QString candidate = m_order.at(at);
      if (candidate == kept || m_pinned.contains(candidate)) {
        ++at;
        continue;
      }
      remove(candidate);
      dropped << candidate;
    }
    return dropped;
  }

  qint64 costOf(const QString& id) const {
    qint64 c = 64;
    for (const QImage& image : m_images.value(id)) c += image.sizeInBytes() * m_imageCopies;
    for (const QByteArray& b : m_bytes.value(id)) c += b.size();
    return c;
  }

  int m_countLimit;
  qint64 m_budget;
  int m_imageCopies = 1;
  qint64 m_total = 0;
  QHash<QString, QList<QImage>> m_images;
  QHash<QString, QList<QByteArray>> m_bytes;
  QHash<QString, QStringList> m_urls;
  QHash<QString, qint64> m_costs;
  QList<QString> m_order;  // least recently used first
  QSet<QString> m_pinned;
  Release m_release;
};
