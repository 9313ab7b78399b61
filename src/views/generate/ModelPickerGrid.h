#pragma once

#include <QAbstractListModel>
#include <QCache>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QTimer>
#include <QVariantAnimation>
#include <optional>

#include "models/AIModel.h"

class GlassmorphicModelCard;

// The cards of the model picker, one row per model.
class ModelPickerGridModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  void setModels(const QList<AIModel>& models);
  const QList<AIModel>& models() const { return m_models; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<AIModel> m_models;
};

// The picker's grid: a QListView in icon mode whose delegate paints the cards, so only the
// visible cards are painted; thumbnails are asked for as their cards are painted, once
// scrolling has paused, and kept rounded for the grid's life. It has no scroll bar of its own
// (the picker shows one beside it) and takes exactly `columns` columns whatever its width.
class ModelPickerGrid : public QListView {
  Q_OBJECT
 public:
  explicit ModelPickerGrid(QWidget* parent = nullptr);

  void setModels(const QList<AIModel>& models);
  const QList<AIModel>& models() const { return m_model.models(); }
  // The active tab's model, whose card is drawn selected.
  void setSelectedModelId(const std::optional<QString>& id);
  const std::optional<QString>& selectedModelId() const { return m_selectedId; }
  // The width the grid must be for `columns` columns of cards at the picker's padding.
  static int widthFor(int columns);
  // Keeps the cards to this many columns however wide the grid is.
  void setColumns(int columns);
  int columns() const { return m_columns; }

  // Where a model's card lies in the viewport.
  QRect cardRect(int row) const;
  // The row whose card (not the space around it) lies under the point, or -1.
  int cardAt(const QPoint& viewportPos) const;
  bool hasThumbnail(int row) const;

 Q_SIGNALS:
  void modelClicked(const AIModel& model);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void setHoveredRow(int row);
  qreal hoverOf(int row) const;
  QPixmap thumbnailFor(int row);
  void requestVisibleThumbnails();

  void applyMargins();
  // A cell's place in the viewport when the grid has `columns` columns.
  QRect cellRect(int row, int columns) const;

  ModelPickerGridModel m_model;
  int m_columns = 2;
  // A change of the column count moves the cards from their old places (ease-in-out, 0.25 s).
  int m_fromColumns = 2;
  qreal m_columnProgress = 1;
  QVariantAnimation m_columnAnimation;
  std::optional<QString> m_selectedId;
  int m_hoveredRow = -1;
  int m_leavingRow = -1;
  qreal m_hoverIn = 0;
  qreal m_hoverOut = 0;
  QVariantAnimation m_hoverInAnimation;
  QVariantAnimation m_hoverOutAnimation;
  int m_pressedRow = -1;
  // Rounded thumbnails by address; a few hundred cover a large catalog.
  QCache<QString, QPixmap> m_thumbnails{400};
  QSet<QString> m_requested;
  QSet<QString> m_wanted;
  QTimer m_requestTimer;
};
