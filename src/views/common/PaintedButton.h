#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QTimer>
#include <functional>

#include "views/common/HoverFade.h"

// A button that draws its own look: an optional rounded fill (another while hovered), a title,
// an optional symbol after it, a spinner in place of the content while busy. Shows the
// pointing hand while enabled. Its hover state eases in over the given duration.
class PaintedButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PaintedButton(const QString& title, QWidget* parent = nullptr);

  void setTitleFont(const QFont& font);
  // An invalid colour draws no fill.
  void setFill(const QColor& fill, const QColor& hoverFill = QColor());
  // A fill resolved against the button at every paint (hovered or not), so a theme switch shows
  // at once.
  void setFill(std::function<QColor(const QWidget*, bool hovered)> fill);
  // A ring in the accent blue while the button has the keyboard focus.
  void setShowsFocusRing(bool shows) { m_focusRing = shows; }
  void setTextColor(const QColor& color);
  // A text colour resolved against the button at every paint, so a theme switch shows at once.
  void setTextColor(std::function<QColor(const QWidget*)> color);
  void setCornerRadius(qreal radius) { m_radius = radius; }
  void setTrailingSymbol(const QString& symbol, qreal points);
  // A symbol before the title, spacing apart from it, in the title's colour.
  void setLeadingSymbol(const QString& symbol, qreal points, qreal spacing);
  // The sign-in look: on hover an arrow fades in at 40 from the leading edge while sliding 12
  // right into place, and the title moves 6 right.
  void setHoverArrow(bool enabled) { m_hoverArrow = enabled; }
  void setUnderlineOnHover(bool enabled) { m_underlineOnHover = enabled; }
  void setHoverDuration(int ms) { m_hover.setDuration(ms); }
  void setBusy(bool busy);
  // Busy draws the spinner before the title instead of in its place.
  void setBusyKeepsTitle(bool keeps) { m_busyKeepsTitle = keeps; }
  bool isBusy() const { return m_busy; }
  bool isHovered() const { return m_hover.isOn(); }
  // Content padding around the title, for the size hint.
  void setPadding(int horizontal, int vertical);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setHovered(bool hovered);
  qreal hoverProgress() const;

  QColor m_fill;
  QColor m_hoverFill;
  std::function<QColor(const QWidget*, bool)> m_fillFn;
  bool m_focusRing = false;
  QColor m_text;
  std::function<QColor(const QWidget*)> m_textFn;
  qreal m_radius = 8;
  QString m_symbol;
  qreal m_symbolPoints = 13;
  QString m_leadingSymbol;
  qreal m_leadingPoints = 0;
  qreal m_leadingSpacing = 0;
  bool m_hoverArrow = false;
  bool m_underlineOnHover = false;
  bool m_busy = false;
  bool m_busyKeepsTitle = false;
  int m_padX = 12;
  int m_padY = 8;
  HoverFade m_hover;
  QTimer m_spin;
  int m_angle = 0;
};
