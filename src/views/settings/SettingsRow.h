#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class StyledLabel;

// One entry of the settings window: symbol, title, optional subtitle and a trailing control,
// in a card with a hairline border. A clickable row is a button over its whole rectangle.
class SettingsRow : public QWidget {
  Q_OBJECT
 public:
  SettingsRow(const QString& icon, const QString& title, const QString& subtitle,
              QWidget* accessory = nullptr, QWidget* parent = nullptr);

  void setIcon(const QString& icon);
  void setTitle(const QString& title);
  void setSubtitle(const QString& subtitle);
  // A subtitle that comes from elsewhere (a failure's message) breaks into lines instead of
  // widening the row.
  void setSubtitleWraps(bool wraps);
  QString title() const;
  QString subtitle() const;
  QString icon() const { return m_icon; }
  // Replaces the trailing control (the row takes it over); nullptr leaves nothing.
  void setAccessory(QWidget* accessory);
  void setClickable(bool clickable);

 Q_SIGNALS:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateCursor();

  QString m_icon;
  bool m_clickable = false;
  QLabel* m_iconLabel = nullptr;
  StyledLabel* m_title = nullptr;
  StyledLabel* m_subtitle = nullptr;
  QHBoxLayout* m_row = nullptr;
  QWidget* m_accessory = nullptr;
};
