/*
 * Holds one integer preference in memory: the constructor reads it from QSettings, replacing an
 * unreadable value or one below 1 with 3, and each set announces the new count and writes it back.
 */
#pragma once

#include <QObject>

#include "context/AppContext.h"

// The history grid's column count, kept under "historyGridColumns".
class HistorySettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(qint64 gridColumns READ gridColumns WRITE setGridColumns NOTIFY gridColumnsChanged)

 public:
  explicit HistorySettings(AppContext& ctx);
  static HistorySettings& shared() { return AppContext::current().service<HistorySettings>(); }

  qint64 gridColumns() const { return m_gridColumns; }
  // Publishes, then stores.
  void setGridColumns(qint64 columns);

 Q_SIGNALS:
  void gridColumnsChanged(qint64 columns);

 private:
  qint64 m_gridColumns = 3;
};
