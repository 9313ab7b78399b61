#pragma once

#include <QString>

class CircleIconButton;
class FloatingImageArea;
class FloatingScreenHeader;
class QLabel;
class QVBoxLayout;
class QWidget;

// The small pieces the floating panel's history detail and result preview share.
namespace floatingdetail {

// A section title: the text in upper case, system font 9 pt semibold, secondary colour.
QLabel* sectionTitle(const QString& text, QWidget* parent);

// A header action: the symbol at 14 pt in the secondary colour, no fill, with a tooltip.
CircleIconButton* headerButton(const QString& symbol, const QString& toolTip, QWidget* parent);

// A value at 11 pt in the primary colour, plain text that wraps (a long word too).
QLabel* valueText(const QString& text, QWidget* parent);

// A column of a section title and its content, spacing apart; the holder's layout is returned so
// more can follow.
QWidget* titledBlock(const QString& title, QWidget* content, int spacing, QWidget* parent);

// The top of a screen that shows one image: a scroll column filling view (no scroll bars, never
// sideways) whose content is a column 8 pt apart starting 14 pt down, with the header inset 12 pt
// left and right, a divider and the image area 6 pt below it. More sections go into column.
struct Page {
  QWidget* content = nullptr;
  QVBoxLayout* column = nullptr;
  FloatingScreenHeader* header = nullptr;
  FloatingImageArea* imageArea = nullptr;
};
Page buildPage(QWidget* view, int headerButtonSpacing);

}  // namespace floatingdetail
