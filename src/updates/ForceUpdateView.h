#pragma once

#include <QPointer>
#include <QWidget>

class StyledLabel;
class UpdateButton;
class UpdateProgressDisplay;
class UpdateStateContent;
class UpdaterController;

// Lies over the main window's content while an update is required: a scrim that takes every
// click and keeps the keyboard focus out of what it covers, and a centred card that offers
// nothing but the update (its progress once one is under way).
class ForceUpdateView : public QWidget {
  Q_OBJECT
 public:
  // How long the window takes to fade the view in or out.
  static constexpr int kFadeMs = 300;

  explicit ForceUpdateView(UpdaterController* updater, QWidget* parent = nullptr);

  // Focus that moves into covered (the content beneath) while this view shows comes back here;
  // while it fades in, the content loses the focus (at once when an update is already required).
  void guardFocusOf(QWidget* covered);

  bool isBusy() const;
  bool isHovered() const;
  QWidget* card() const;
  UpdateButton* updateButton() const { return m_update; }
  UpdateProgressDisplay* progressDisplay() const;
  StyledLabel* errorLabel() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class Card;
  void keepFocusOut(QWidget* focused);

  QPointer<UpdaterController> m_updater;
  QPointer<QWidget> m_covered;
  Card* m_card = nullptr;
  UpdateStateContent* m_content = nullptr;
  UpdateButton* m_update = nullptr;
};
