#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "views/common/HoverFade.h"

class FloatingGeneration;
class FloatingPanelHost;
class ModelSession;
class QShortcut;
class UserService;

// The panel's Generate button: the estimate on a blue face with the key caps of Ctrl+Return at
// its right end, "Upgrade" while the user's credits fall short of it, and a gray "Generating..."
// face, disabled, while a run goes. A click or Ctrl+Return anywhere in the panel's window runs
// the generation's affordability check.
class FloatingGenerateButton : public QWidget {
  Q_OBJECT
 public:
  enum class Face { generate, upgrade, generating };
  Q_ENUM(Face)

  FloatingGenerateButton(FloatingPanelHost& host, FloatingGeneration& generation,
                         QWidget* parent = nullptr);
  ~FloatingGenerateButton() override;

  Face face() const { return m_face; }
  qint64 cost() const { return m_cost; }
  // The face's words, as a screen reader would read them.
  QString label() const { return label(m_face, m_cost); }
  static QString label(Face face, qint64 cost);
  static QString creditsText(qint64 cost);
  static QStringList keyCaps() { return {QStringLiteral("Ctrl"), QStringLiteral("↩")}; }
  bool drawsShortcutHint() const;
  QAbstractButton* button() const { return m_button; }
  QShortcut* shortcut() const { return m_shortcut; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  class PaintedFace;
  void refresh();

  FloatingGeneration& m_generation;
  QPointer<ModelSession> m_session;
  UserService& m_userService;
  QAbstractButton* m_button;
  QShortcut* m_shortcut;
  Face m_face = Face::generate;
  qint64 m_cost = 0;
};
