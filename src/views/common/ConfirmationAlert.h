#pragma once

#include <QDialog>

class PaintedButton;
class QLabel;

// The confirmation of a destructive action in the app's own look: a title, a message and two
// buttons, "Cancel" (the cancel role) and the action in the palette's red. Escape cancels;
// Return presses the button with the keyboard focus, else the safe default, "Cancel" (a
// destructive action is never what a stray Return does). Window-modal; accepted when the
// action is chosen, rejected otherwise.
class ConfirmationAlert : public QDialog {
  Q_OBJECT
 public:
  ConfirmationAlert(const QString& title, const QString& message, const QString& actionTitle,
                    QWidget* parent = nullptr);

  QString title() const;
  QString message() const;
  PaintedButton* cancelButton() const { return m_cancel; }
  PaintedButton* actionButton() const { return m_action; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyFonts();

  QLabel* m_title;
  QLabel* m_message;
  PaintedButton* m_cancel;
  PaintedButton* m_action;
};
