#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class StyledLabel;

// The header of a section of the input column and of an advanced setting: the title (13 pt
// medium), a red "*" while the parameter is required, and an "info.circle" icon whose tooltip
// carries the help text.
class SectionHeaderView : public QWidget {
  Q_OBJECT
 public:
  static inline const QString requiredMarker = QStringLiteral("*");
  static inline const QString infoSymbol = QStringLiteral("info.circle");

  SectionHeaderView(const QString& title, bool required,
                    const std::optional<QString>& helpText = std::nullopt,
                    QWidget* parent = nullptr);

  QString title() const;
  bool isRequired() const;
  void setRequired(bool required);
  // The info icon, or none for a section without help text.
  QWidget* infoIcon() const { return m_info; }

 private:
  StyledLabel* m_title;
  QWidget* m_marker;
  QWidget* m_info = nullptr;
};
