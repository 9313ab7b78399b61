#pragma once

#include <QString>
#include <QWidget>

#include "views/generate/SessionBinding.h"

class DropdownOverlayManager;
class ModelSession;
class StyledDropdown;

// The "resolution" dropdown of the input column; shows nothing for a model without a resolution
// descriptor. A choice stores the chosen option's value in selectedResolution.
class ResolutionSelectorView : public QWidget {
  Q_OBJECT
 public:
  static inline const QString dropdownId = QStringLiteral("resolution");

  // With no manager the shared dropdown overlay is used.
  explicit ResolutionSelectorView(ModelSession* session, DropdownOverlayManager* manager = nullptr,
                                  QWidget* parent = nullptr);

  ModelSession* session() const { return m_binding.session(); }
  void setSession(ModelSession* session) { m_binding.bind(session); }

  // The menu's choice; a text that is not in the menu changes nothing.
  void selectOption(const QString& chosen);

  StyledDropdown* dropdown() const { return m_dropdown; }

 private:
  void refresh();

  SessionBinding m_binding;
  StyledDropdown* m_dropdown;
};
