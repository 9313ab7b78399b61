#include "services/HistorySettings.h"

#include <QSettings>

namespace {
const QString kGridColumnsKey = QStringLiteral("historyGridColumns");
}

HistorySettings::HistorySettings(AppContext&) {
  bool ok = false;
  const qint64 stored = QSettings().value(kGridColumnsKey).toLongLong(&ok);
  m_gridColumns = ok ? stored : 0;
  // A grid needs at least one column; an unset or unusable value becomes the default, stored.
  if (m_gridColumns < 1) setGridColumns(3);
}

void HistorySettings::setGridColumns(qint64 columns) {
  m_gridColumns = columns;
  Q_EMIT gridColumnsChanged(columns);
  QSettings().setValue(kGridColumnsKey, columns);
}
