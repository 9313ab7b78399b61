#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>

#include "services/AdaptiveColor.h"
#include "workspace/ModelSession.h"

// One tab of the browser-like tab strip: the session's title and a close button that shows on
// hover. The tab's background shape (ChromeTabShape) reaches into its neighbours' gaps, so the
// strip paints it beneath the tabs; the tab paints its title, close button and divider.
class ChromeStyleTab : public QWidget {
  Q_OBJECT
 public:
  ChromeStyleTab(ModelSession& session, QWidget* parent = nullptr);

  // How a tab looks in each state.
  enum class Background { none, appBackground, subtleFill };
  struct Appearance {
    Background background;
    bool showsDivider;
    bool showsCloseButton;
    bool operator==(const Appearance&) const = default;
  };
  static Appearance appearance(bool isActive, bool isHovered);

  // "History" / "Subscription", else the name of the session's model.
  static QString title(const ModelSession& session);

  ModelSession* session() const { return m_session; }
  QUuid sessionId() const { return m_sessionId; }
  bool isActive() const { return m_isActive; }
  bool isHovered() const { return m_isHovered; }
  bool isCloseHovered() const { return m_isCloseHovered; }
  void setActive(bool active);
  void setTabWidth(qreal width);
  qreal tabWidth() const { return m_width; }

  std::function<void()> onSelect;
  std::function<void()> onClose;
  // Pointer presses and moves in window coordinates, for the strip's drag reordering.
  std::function<void(QPointF)> onPress;
  std::function<void(QPointF)> onMove;
  std::function<void()> onRelease;

  // The close button's square, in the tab's coordinates.
  QRectF closeButtonRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 Q_SIGNALS:
  void hoverChanged();

 private:
  void setHovered(bool hovered);
  QPointer<ModelSession> m_session;
  QUuid m_sessionId;
  bool m_isActive = false;
  bool m_isHovered = false;
  bool m_isCloseHovered = false;
  bool m_pressOnClose = false;
  bool m_moved = false;
  QPointF m_pressPos;
  qreal m_width = 180;
};
