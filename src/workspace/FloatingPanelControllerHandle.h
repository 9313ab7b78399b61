#pragma once

// What the workspace store needs of a floating panel's controller. The controller itself lives
// with the floating panel's views; the store only keeps, counts and opens them.
class FloatingPanelControllerHandle {
 public:
  virtual ~FloatingPanelControllerHandle() = default;

  // Whether the panel window exists.
  virtual bool hasPanel() const = 0;
  // Builds the panel window, placed left of and below its default top-right position by
  // offset points; does not show it.
  virtual void createPanel(int offset) = 0;
  // Orders the panel to the front, whichever application is active, and makes it key.
  virtual void showPanel() = 0;
  // The app's toggle (Ctrl+Shift+X, its menu and tray items, Float): hides a visible panel,
  // else shows it as it was, building it first when there is none.
  virtual void toggle() {
    if (!hasPanel()) createPanel(0);
    if (hasPanel()) showPanel();
  }
};
