#pragma once

#include <QDialog>
#include <QString>

class WorkspaceStore;

// Stands in for the generation's detail until that view exists: the same way in (the store, the
// generation's id), shown window-modal with open(), and the generation last reached in it.
class HistoryDetailPlaceholder : public QDialog {
  Q_OBJECT
 public:
  HistoryDetailPlaceholder(WorkspaceStore& workspace, const QString& generationId, QWidget* parent);
  QString lastViewedGenerationId() const { return {}; }
};
