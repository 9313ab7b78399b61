#pragma once

#include <QPointer>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>

class QAbstractButton;
class ToastController;

// The painted toast of a screen: a rounded bar with the kind's icon, the message, "Show in
// Folder" for a normal toast about a saved file, and a close button. It lies over its parent (any
// screen widget) as an overlay child, centred at the top, above its siblings, follows the
// parent's size, and comes in from the top edge with a fade. It shows what its controller holds
// and reports the pointer resting on it; the controller times it.
class ToastView : public QWidget {
  Q_OBJECT
 public:
  ToastView(ToastController& controller, QWidget* parent);
  ~ToastView() override;

  // The toast's top edge below the parent's top edge, in points.
  static constexpr int defaultTopPadding = 60;
  void setTopPadding(int points);

  // Standard: "Show in Folder" only for a normal toast. Panel (the floating panel's): a firmer
  // outline, a 20-point close button, and "Show in Folder" for any toast about a file, an error
  // included.
  enum class Look { Standard, Panel };
  void setLook(Look look);
  Look look() const { return m_look; }

  QAbstractButton* showInFolderButton() const;
  QAbstractButton* closeButton() const;
  // Where the toast rests once it has come in, in the parent's coordinates.
  QRect restingGeometry() const;
  // The message as it paints at the toast's size, line by line.
  QStringList shownLines() const;
  // How far in the toast is: 0 hidden or about to come in, 1 at rest.
  qreal presence() const { return m_presence; }

  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Layout;
  Layout layoutFor(int maxWidth, int maxHeight) const;
  void sync();
  void place();
  void placeButtons();
  void raiseAbove();
  void setPresence(qreal presence);
  bool offersShowInFolder() const;

  ToastController& m_controller;
  QAbstractButton* m_folderButton;
  QAbstractButton* m_closeButton;
  QPointer<QWidget> m_shadow;
  QVariantAnimation m_motion;
  qreal m_presence = 0;
  int m_topPadding = defaultTopPadding;
  bool m_wanted = false;
  Look m_look = Look::Standard;
};
