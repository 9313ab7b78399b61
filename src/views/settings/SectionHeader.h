#pragma once

#include <QWidget>

// The caption above a section, in upper case.
class SectionHeader : public QWidget {
  Q_OBJECT
 public:
  explicit SectionHeader(const QString& title, QWidget* parent = nullptr);
};
