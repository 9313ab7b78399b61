/*
 * Puts the caption at the left edge with 8 pixels below it, upper-cased once when built.
 */
#include "views/settings/SectionHeader.h"

#include <QHBoxLayout>

#include "views/common/StyledLabel.h"

SectionHeader::SectionHeader(const QString& title, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 8);
  row->addWidget(
      new StyledLabel(title.toUpper(), 13, QFont::DemiBold, StyledLabel::Tone::secondary));
  row->addStretch();
}
