#pragma once

#include <QPointer>

#include "views/generate/HoverButton.h"
#include "workspace/ModelSession.h"

// The grey "Clear" button beside the Generate button: it resets the tab's inputs and results
// (ModelSession::clearSession). Never disabled, also not during a run. Stretches to the height
// its row offers.
class ClearButtonView : public HoverButton {
  Q_OBJECT
 public:
  explicit ClearButtonView(ModelSession* session, QWidget* parent = nullptr);

  ModelSession* session() const { return m_session; }
  void setSession(ModelSession* session) { m_session = session; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<ModelSession> m_session;
};
