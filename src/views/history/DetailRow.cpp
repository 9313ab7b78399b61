/*
 * Lays out a label and its value in one row, and reads both texts back from the labels themselves.
 */
#include "views/history/DetailRow.h"

#include <QHBoxLayout>

#include "views/common/StyledLabel.h"

DetailRow::DetailRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent),
      m_label(new StyledLabel(label, 13, QFont::Normal, StyledLabel::Tone::secondary, this)),
      m_value(new StyledLabel(value, 13, QFont::Medium, StyledLabel::Tone::primary, this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_label, 0, Qt::AlignVCenter);
  // Takes the spare width, which pushes the value to the trailing edge.
  row->addStretch(1);
  m_value->setWordWrap(true);
  // Aligns the wrapped lines inside the label; the layout's own alignment only places the label.
  m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(m_value, 0, Qt::AlignVCenter);
}

QString DetailRow::label() const { return m_label->text(); }
QString DetailRow::value() const { return m_value->text(); }
