#pragma once

#include <QAbstractButton>
#include <QPainterPath>
#include <QVariantAnimation>
#include <functional>

#include "models/AIModel.h"

class ModelProviderLine;
class ModelThumbnailView;
class StyledLabel;

// One row of the search list: the model's thumbnail, its name and its provider line. A click
// chooses it; under the pointer it shows the pointing hand and a faint gray fill.
class ModelRowItem : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kThumbnailSize = 40;

  ModelRowItem(const AIModel& model, QWidget* parent = nullptr);

  const AIModel& model() const { return m_model; }
  bool isHovered() const { return m_hovered; }
  ModelThumbnailView* thumbnail() const { return m_thumbnail; }
  // The shape, in the row's coordinates, that the hover fill stays inside (a list's rounded
  // outline); none fills the whole row.
  void setFillShape(std::function<QPainterPath(const QWidget* row)> shape) {
    m_fillShape = std::move(shape);
  }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 Q_SIGNALS:
  // The row was chosen (the click).
  void selected(const AIModel& model);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void animateHover(qreal target);
  int textWidth(int rowWidth) const;

  AIModel m_model;
  ModelThumbnailView* m_thumbnail;
  StyledLabel* m_name;
  ModelProviderLine* m_provider;
  bool m_hovered = false;
  qreal m_hover = 0;
  QVariantAnimation m_hoverAnimation;
  std::function<QPainterPath(const QWidget*)> m_fillShape;
};
