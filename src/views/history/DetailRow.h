#pragma once

#include <QWidget>

class QLabel;

// One line of the detail dialog's Details list: the label (13 pt, secondary) at the leading
// edge and the value (13 pt medium, primary) at the trailing edge, both plain text. A long value
// wraps rather than being cut.
class DetailRow : public QWidget {
  Q_OBJECT
 public:
  DetailRow(const QString& label, const QString& value, QWidget* parent = nullptr);

  QString label() const;
  QString value() const;

 private:
  QLabel* m_label;
  QLabel* m_value;
};
