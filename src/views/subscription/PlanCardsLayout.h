#pragma once

#include <QLayout>
#include <QList>

// The plan cards of a screen in rows that fit its width: each card at its preferred width,
// narrowed evenly towards its minimum when a row would not fit, and wrapped onto further rows
// (each row centred) below that. Every card is as tall as the tallest needs, and never lower
// than the given height, so the cards stay equal and their content never overflows.
class PlanCardsLayout : public QLayout {
 public:
  PlanCardsLayout(int preferredWidth, int minimumWidth, int minimumHeight, int spacing,
                  QWidget* parent = nullptr);
  ~PlanCardsLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(m_items.size()); }
  QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  struct Grid {
    int columns = 0;
    int rows = 0;
    QSize card;
  };
  // The columns, rows and card size for a width inside the margins.
  Grid gridFor(int width) const;
  QList<QLayoutItem*> visibleItems() const;
  int cardMinimumWidth(const QList<QLayoutItem*>& items) const;
  int horizontalMargins() const;
  int verticalMargins() const;

  int m_preferredWidth;
  int m_minimumWidth;
  int m_minimumHeight;
  QList<QLayoutItem*> m_items;
};
