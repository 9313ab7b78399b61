#pragma once

#include <QWidget>

class QLabel;
class StyledLabel;

// One question of the plans screen that opens to its answer on a click.
class FAQItem : public QWidget {
  Q_OBJECT
 public:
  // `answer` becomes the row's child; the row gives it the answer font and colour.
  FAQItem(const QString& question, QLabel* answer, QWidget* parent = nullptr);
  FAQItem(const QString& question, const QString& answer, QWidget* parent = nullptr);

  bool isExpanded() const { return m_isExpanded; }
  bool isHovered() const { return m_isHovered; }
  QString question() const;
  QLabel* answer() const { return m_answer; }
  void toggleExpanded();

  // The questions section of the plans screen: its header and the four rows.
  static QWidget* makeQuestionsSection(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_questionRow = nullptr;
  StyledLabel* m_question = nullptr;
  QLabel* m_chevron = nullptr;
  QLabel* m_answer = nullptr;
  bool m_isExpanded = false;
  bool m_isHovered = false;
};
