#pragma once

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "views/generate/HoverButton.h"
#include "workspace/ModelSession.h"

class NotificationCenter;
class QShortcut;
class UserService;

// The wide blue button at the foot of the input column. It shows the credit estimate and
// starts a generation, or, while the user's credits fall short of the estimate, asks the shell
// to open the plans ("openSubscriptionView"). Disabled while the session generates. Ctrl+Return
// presses it wherever bindShortcut() placed the key.
class GenerateButtonView : public HoverButton {
  Q_OBJECT
 public:
  // Chosen at each change in this order: generating, upgrade, generate.
  enum class Face { generate, upgrade, generating };
  Q_ENUM(Face)

  GenerateButtonView(ModelSession* session, std::function<void()> generate,
                     UserService& userService, NotificationCenter& notifications,
                     QWidget* parent = nullptr);

  ModelSession* session() const { return m_session; }
  // The column shows another tab.
  void setSession(ModelSession* session);

  // The button's credit estimate for a session.
  static qint64 estimatedCost(const ModelSession& session);

  // What the button shows now; a click or Ctrl+Return acts on these.
  Face face() const { return m_face; }
  qint64 cost() const { return m_cost; }
  QString label() const { return label(m_face, m_cost); }
  static QString label(Face face, qint64 cost);
  bool showsShortcutHint() const { return m_face == Face::generate; }
  // The hint is drawn only where it fits beside the centred text, which never clips: the
  // button's minimum width holds the text alone.
  bool drawsShortcutHint() const;
  static QStringList keyCaps() { return {QStringLiteral("Ctrl"), QStringLiteral("↩")}; }

  void postOpenSubscription();

  // Makes Ctrl+Return press the button while the focus is inside scope: a window with
  // Qt::WindowShortcut, a prompt editor with Qt::WidgetShortcut. The key never reaches the
  // editor, so it types no line break. The shortcut goes with the button. Bind one scope per
  // window: two bindings that both hold the focus make the key ambiguous and neither fires.
  QShortcut* bindShortcut(QWidget* scope, Qt::ShortcutContext context = Qt::WindowShortcut);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool acceptsHover(bool entering) const override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  void press();
  void updateSpinner();
  QFont labelFont() const;
  // The centred row's width: the text, and the spinner while generating.
  qreal contentWidth() const;
  // The caps' row width.
  qreal keyCapsWidth() const;

  QPointer<ModelSession> m_session;
  std::function<void()> m_generate;
  UserService& m_userService;
  NotificationCenter& m_notifications;
  Face m_face = Face::generate;
  qint64 m_cost = 0;
  QTimer m_spin;
  int m_angle = 0;
};
