#pragma once

#include <QString>
#include <QStringList>
#include <QToolButton>
#include <functional>

class QMenu;

// The drop-down menu of an advanced setting: a chrome-less trigger that shows the current
// choice with an up-and-down chevron at the right on a faint rounded fill, and a menu of plain
// items (no check mark on the current one). Choosing an item reports its position.
class OptionMenuButton : public QToolButton {
  Q_OBJECT
 public:
  static inline const QString chevronSymbol = QStringLiteral("chevron.up.chevron.down");
  static constexpr int kPaddingH = 12;
  static constexpr int kPaddingV = 8;
  static constexpr qreal kCornerRadius = 8;

  explicit OptionMenuButton(QWidget* parent = nullptr);

  // The items; the same list again keeps the menu.
  void setItems(const QStringList& items);
  QStringList items() const { return m_items; }
  void setCurrentText(const QString& text);
  QString currentText() const { return m_current; }
  // The menu's choice of the item at index.
  void choose(int index);

  std::function<void(int index)> onChoose;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QMenu* m_menu;
  QStringList m_items;
  QString m_current;
};
