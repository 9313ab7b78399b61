#pragma once

#include <QList>
#include <QWidget>

#include "models/AIModel.h"

class FloatingMenuButton;
class FloatingPanelHost;

// The row of three menus under the panel's prompt: the model (half the width), the aspect
// ratio and the number of images (a quarter each). Each shows what the session holds, as
// stored, and writes its choice into the session.
class FloatingOptionMenuRow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 32;
  static constexpr int kSpacing = 4;
  // A catalog range far wider than any real one still gives a menu a person can use.
  static constexpr int kMaxVariationEntries = 100;

  explicit FloatingOptionMenuRow(FloatingPanelHost& host, QWidget* parent = nullptr);

  FloatingMenuButton* modelMenu() const { return m_model; }
  FloatingMenuButton* aspectRatioMenu() const { return m_aspect; }
  FloatingMenuButton* variationCountMenu() const { return m_count; }

  void selectModel(const AIModel& model);
  void selectVariationCount(qint64 count);

  // The numbers the menu offers: min to max of the descriptor, else 1 to 4. A range whose
  // max is below its min offers its min alone.
  static QList<qint64> variationCounts(const AIModel::ModelParameters& parameters);
  static QString aspectRatioDisplayText(const AIModel::ModelParameters& parameters,
                                        const QString& selectedAspectRatio);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void fillModelEntries(bool withIcons);
  void layoutMenus();

  FloatingPanelHost& m_host;
  FloatingMenuButton* m_model;
  FloatingMenuButton* m_aspect;
  FloatingMenuButton* m_count;
  QList<AIModel> m_models;
  QList<qint64> m_counts;
};
