/*
 * Resolves a stored path or file URL to the local path to preview and its title.
 */
#include "views/floating/PreviewFileItem.h"

#include <QFileInfo>
#include <QUrl>

PreviewFileItem::PreviewFileItem(QString url) : m_url(std::move(url)) {}

QString PreviewFileItem::previewItemPath() const {
  if (m_url.startsWith(QLatin1String("file:"))) return QUrl(m_url).toLocalFile();
  return m_url;
}

QString PreviewFileItem::previewItemTitle() const {
  return QFileInfo(previewItemPath()).fileName();
}
