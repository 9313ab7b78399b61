/*
 * Builds a small dialog that shows the generation id as plain text above a Close button, which
 * accepts the dialog. The store is taken but not used, and both widgets belong to the dialog.
 */
#include "views/history/HistoryDetailPlaceholder.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

HistoryDetailPlaceholder::HistoryDetailPlaceholder(WorkspaceStore&, const QString& generationId,
                                                   QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("generationDetail"));
  auto* column = new QVBoxLayout(this);
  auto* label = new QLabel(generationId, this);
  label->setTextFormat(Qt::PlainText);
  column->addWidget(label);
  auto* close = new QPushButton(tr("Close"), this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  column->addWidget(close);
}
