#pragma once

#include <QPointer>
#include <QWidget>

#include "models/AIModel.h"
#include "views/generate/ModelPickerRules.h"

class ModelPickerGrid;
class ModelSession;
class PickerCloseButton;
class OverlayTransition;
class QScrollBar;
class StyledLabel;
class SubtypeButton;
class TabButton;
class WorkspaceStore;

// The model picker panel: a header with a close button, the type tab, the subtype chips and
// a grid of model cards from the workspace's available models. Choosing a card gives the
// active tab that model and closes the panel. Made anew for each showing (so the chips start
// at "All"); the caller sizes and places it and drops it once it has closed.
class ModelPickerOverlay : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool isShowing READ isShowing WRITE setShowing NOTIFY isShowingChanged)

 public:
  using ModelType = ModelPickerRules::ModelType;
  using ImageSubtype = ModelPickerRules::ImageSubtype;

  explicit ModelPickerOverlay(WorkspaceStore& workspace, QWidget* parent = nullptr);
  ~ModelPickerOverlay() override;

  static constexpr int kFadeInMs = 200;

  // False hides the panel and fades its picture out (ease-out, 0.2 s); `closed` follows.
  bool isShowing() const { return m_isShowing; }
  void setShowing(bool showing);
  // Shows the panel, fading it in (a plain show() puts it there at once).
  void enter();
  OverlayTransition* transition() const { return m_transition; }

  ModelType selectedTab() const { return m_selectedTab; }
  ImageSubtype selectedImageSubtype() const { return m_selectedImageSubtype; }
  void setSelectedImageSubtype(ImageSubtype subtype);

  // The cards in grid order.
  QList<AIModel> filteredModels() const;
  // A card's action: the active tab takes the model (nothing changes when it has it already),
  // then the panel closes.
  void selectModel(const AIModel& model);

  ModelPickerGrid* grid() const { return m_grid; }
  int columnCount() const;

 Q_SIGNALS:
  void isShowingChanged(bool isShowing);
  // The fade-out has ended and the panel is hidden.
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The panel's whole rectangle takes clicks, so none reaches the layer behind it.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  class ModelArea;

  void dismiss(int durationMs, const QEasingCurve& curve);
  void refreshModels();
  void refreshSelection();
  void watchActiveSession();

  WorkspaceStore& m_workspace;
  bool m_isShowing = true;
  ModelType m_selectedTab = ModelType::image;
  ImageSubtype m_selectedImageSubtype = ImageSubtype::all;
  ModelArea* m_area = nullptr;
  ModelPickerGrid* m_grid = nullptr;
  QList<TabButton*> m_tabs;
  QList<SubtypeButton*> m_chips;
  PickerCloseButton* m_closeButton = nullptr;
  OverlayTransition* m_transition = nullptr;
  QPointer<ModelSession> m_watchedSession;
  QMetaObject::Connection m_sessionConnection;
};
