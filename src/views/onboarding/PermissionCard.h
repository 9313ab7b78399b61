#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class SmallToggle;
class StyledLabel;

// One permission on the permissions page: its symbol (with a green check once granted), title,
// description and a switch that runs the card's action.
class PermissionCard : public QWidget {
  Q_OBJECT
 public:
  PermissionCard(const QString& icon, const QString& title, const QString& description,
                 std::function<void()> action, QWidget* parent = nullptr);

  void setEnabledState(bool granted);
  bool isGranted() const { return m_isEnabled; }
  SmallToggle* toggle() const { return m_toggle; }
  QString description() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void paintIcon();

  QString m_icon;
  bool m_isEnabled = false;
  QLabel* m_iconLabel = nullptr;
  StyledLabel* m_description = nullptr;
  SmallToggle* m_toggle = nullptr;
};
