#pragma once

#include <QString>

#include "platform/PreviewPanel.h"

// The one item a Quick Look coordinator hands the preview window: a file, titled with its name.
class PreviewFileItem : public platform::PreviewItem {
 public:
  // A local path, or a "file:" URL of one.
  explicit PreviewFileItem(QString url);

  const QString& url() const { return m_url; }

  QString previewItemPath() const override;
  QString previewItemTitle() const override;

 private:
  QString m_url;
};
