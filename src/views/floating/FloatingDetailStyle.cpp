/*
 * Assembles the labels, icon buttons and scrolling page frame of the panel's image screens from
 * shared widgets. The builders hold no state: each returns new widgets under the given parent, and
 * Qt deletes them with it. buildPage hands back pointers into the tree it made, so they are valid
 * only as long as the view lives.
 */
#include "views/floating/FloatingDetailStyle.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "views/common/CircleIconButton.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingImageArea.h"
#include "views/floating/FloatingScreenHeader.h"
#include "views/history/HairlineDivider.h"

namespace floatingdetail {

QLabel* sectionTitle(const QString& text, QWidget* parent) {
  auto* title =
      new StyledLabel(text.toUpper(), 9, QFont::DemiBold, StyledLabel::Tone::secondary, parent);
  title->setObjectName(QStringLiteral("sectionTitle"));
  return title;
}

CircleIconButton* headerButton(const QString& symbol, const QString& toolTip, QWidget* parent) {
  auto* button = new CircleIconButton(symbol, 20, 14, parent);
  button->setSymbolColor([](const QWidget* w) { return viewstyle::secondaryText(w); });
  button->setToolTip(toolTip);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QLabel* valueText(const QString& text, QWidget* parent) {
  auto* label = new StyledLabel(text, 11, QFont::Normal, StyledLabel::Tone::primary, parent);
  label->setWordWrap(true);
  // Ignoring the width hint lets the column decide the width, so a long value cannot push it
  // wider.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

QWidget* titledBlock(const QString& title, QWidget* content, int spacing, QWidget* parent) {
  auto* block = new QWidget(parent);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  column->addWidget(sectionTitle(title, block));
  // content may come with another parent or none; from here the block owns it.
  content->setParent(block);
  column->addWidget(content);
  return block;
}

Page buildPage(QWidget* view, int headerButtonSpacing) {
  Page page;
  // view must not have a layout yet, as Qt refuses a second one.
  auto* outer = new QVBoxLayout(view);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* scroll = new QScrollArea(view);
  scroll->setObjectName(QStringLiteral("pageScroll"));
  viewstyle::setUpScrollColumn(*scroll);
  outer->addWidget(scroll);
  page.content = new QWidget;
  page.content->setAutoFillBackground(false);
  page.column = new QVBoxLayout(page.content);
  page.column->setContentsMargins(0, 0, 0, 0);
  page.column->setSpacing(8);
  page.column->addSpacing(14 - 8);

  auto* headerRow = new QVBoxLayout;
  // The side insets sit on this inner layout because the column's own margins are 0, which lets
  // the divider and the image area run the full width.
  headerRow->setContentsMargins(12, 0, 12, 0);
  page.header = new FloatingScreenHeader(headerButtonSpacing, page.content);
  page.header->setObjectName(QStringLiteral("header"));
  headerRow->addWidget(page.header);
  page.column->addLayout(headerRow);
  page.column->addWidget(new HairlineDivider(page.content));

  auto* imageRow = new QVBoxLayout;
  imageRow->setContentsMargins(0, 6 - 8, 0, 0);
  page.imageArea = new FloatingImageArea(page.content);
  page.imageArea->setObjectName(QStringLiteral("imageArea"));
  imageRow->addWidget(page.imageArea);
  page.column->addLayout(imageRow);
  // content had no parent until now; the scroll area takes it over, and its layout has to be in
  // place by then.
  scroll->setWidget(page.content);
  return page;
}

}  // namespace floatingdetail
