#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "models/CatalogFixtures.h"
#include "models/ModelService.h"
#include "services/SettingsManager.h"
#include "support/TestEnvironment.h"

// Catalogs for the model picker and search tests, written into the local backend so that the
// views read them through the live catalog.
namespace pickerfixture {

struct Entry {
  QString id;
  QStringList type = {"text-to-image"};
  QString category = "image";
  QString thumbnail{};  // empty: no thumbnailUrl key
  QString provider = "fal";
  QString name{};  // empty: the id in capitals
};

inline QVariantMap document(const Entry& entry, qint64 order) {
  QVariantMap doc = catalogfixtures::minimalDocument();
  doc.insert("id", entry.id);
  doc.insert("name", entry.name.isEmpty() ? entry.id.toUpper() : entry.name);
  doc.insert("provider", entry.provider);
  doc.insert("type", entry.type);
  doc.insert("category", entry.category);
  doc.insert("order", order);
  if (!entry.thumbnail.isEmpty()) doc.insert("thumbnailUrl", entry.thumbnail);
  return doc;
}

// Replaces the seeded catalog and waits until the live catalog holds the new entries.
inline bool setCatalog(TestEnvironment& env, const QList<Entry>& entries) {
  backend::Query all;
  all.collectionPath = "models";
  for (const auto& doc : env.backend().store().runQuery(all).documents)
    if (env.backend().store().deleteDocument(doc.path)) return false;
  qint64 order = 1;
  for (const Entry& entry : entries)
    if (env.backend().store().setDocument("models/" + entry.id, document(entry, order++)))
      return false;
  return waitUntil([&] { return ModelService::shared().models().size() == entries.size(); });
}

inline QStringList ids(const QList<AIModel>& models) {
  QStringList list;
  for (const AIModel& m : models) list << m.id;
  return list;
}

// The application palette of one appearance, as the app sets it on a theme change.
inline void setAppearance(bool dark) {
  QApplication::setPalette(dark ? SettingsManager::darkPalette() : SettingsManager::lightPalette());
  QCoreApplication::processEvents();
}

// Pictures of what a user sees, kept in the temporary folder to be looked at.
inline QImage screenshot(QWidget& widget, const QString& name) {
  QCoreApplication::processEvents();
  const QImage image = widget.grab().toImage();
  image.save(QDir::temp().filePath("pictavo-" + name + ".png"));
  return image;
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 6) {
  return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
         qAbs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace pickerfixture
