/*
 * Builds the input column from the parameters of the session's model and decides when it must be
 * built again. A new session arrives through setSession and a model change through
 * modelMaybeChanged; both compare the model with m_builtModel. A different model leads to rebuild,
 * which replaces the whole column, while an equal one keeps the widgets. m_built holds the current
 * widgets, and its image and resolution entries stay null when the model has no such section.
 */
#include "views/generate/InputPanelContent.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include "context/AppContext.h"
#include "services/SettingsManager.h"
#include "services/UserService.h"
#include "views/common/SmallToggle.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/generate/AdvancedSettingsView.h"
#include "views/generate/AspectRatioSelectorView.h"
#include "views/generate/ClearButtonView.h"
#include "views/generate/GenerateButtonView.h"
#include "views/generate/InputImageActions.h"
#include "views/generate/InputImageSectionView.h"
#include "views/generate/NumberOfImagesSliderView.h"
#include "views/generate/OptionMenuButton.h"
#include "views/generate/ParameterSlider.h"
#include "views/generate/PromptTextFieldView.h"
#include "views/generate/ResolutionSelectorView.h"
#include "views/generate/SectionHeaderView.h"
#include "workspace/DropdownOverlayManager.h"
#include "workspace/ModelSession.h"

namespace {
constexpr int kSideMargin = 28;
constexpr int kBottomMargin = 28;
constexpr int kSectionSpacing = 16;
constexpr int kTitleTopSpace = 16;
constexpr int kHeaderSpacing = 10;
constexpr int kButtonSpacing = 12;
}  // namespace

InputPanelContent::InputPanelContent(ModelSession* session, Actions actions, QWidget* parent)
    : QScrollArea(parent), m_actions(std::move(actions)) {
  viewstyle::setUpScrollColumn(*this);
  // Comes after m_actions is set, since the first build hands those callbacks to the controls.
  // With no model built yet, this call always goes to rebuild.
  setSession(session);
}

// Wraps the image operations as callbacks and leaves the rest to the other constructor. Each
// wrapper holds a QPointer, so a click after imageActions is destroyed does nothing.
InputPanelContent::InputPanelContent(ModelSession* session, InputImageActions& imageActions,
                                     std::function<void()> generate, QWidget* parent)
    : InputPanelContent(session,
                        Actions{[a = QPointer(&imageActions)] {
                                  if (a) a->selectImages();
                                },
                                [a = QPointer(&imageActions)] {
                                  if (a) a->captureScreen();
                                },
                                [a = QPointer(&imageActions)] {
                                  if (a) a->loadImageFromURL();
                                },
                                std::move(generate),
                                [a = QPointer(&imageActions)](const QString& message) {
                                  if (a) a->reportLoadFailure(message);
                                }},
                        parent) {
  // The signal reports later changes only, so a load already under way has to be read once here.
  setIsLoadingURLImage(imageActions.isLoadingURLImage());
  connect(&imageActions, &InputImageActions::isLoadingURLImageChanged, this,
          [this, a = &imageActions] { setIsLoadingURLImage(a->isLoadingURLImage()); });
}

bool InputPanelContent::showsInputImages(const AIModel::ModelParameters& p) {
  // A model that says nothing about input images gets no image section.
  return p.supportsInputImage.value_or(false);
}
bool InputPanelContent::showsResolution(const AIModel::ModelParameters& p) {
  return p.resolution.has_value();
}
bool InputPanelContent::promptRequired(const AIModel::ModelParameters& p) {
  // The prompt is the exception among these rules: it is required unless the model says otherwise.
  return p.promptRequired.value_or(true);
}
bool InputPanelContent::aspectRatioRequired(const AIModel::ModelParameters& p) {
  // Without a descriptor there is nothing to require, so the marker stays off.
  return p.aspectRatio && p.aspectRatio->required;
}
bool InputPanelContent::resolutionRequired(const AIModel::ModelParameters& p) {
  return p.resolution && p.resolution->required;
}
bool InputPanelContent::numberOfImagesRequired(const AIModel::ModelParameters& p) {
  return p.numImages && p.numImages->required;
}

void InputPanelContent::setSession(ModelSession* session) {
  // Worked out before bindSession overwrites m_session. A null session, or an old one already
  // destroyed, counts as a different model and leads to a rebuild.
  const bool sameModel = session && m_session && m_builtModel && session->model() == *m_builtModel;
  bindSession(session);
  if (!sameModel) {
    rebuild();
    return;
  }
  // Another tab of the same model: the controls move over, nothing is rebuilt.
  if (m_built.images) m_built.images->setSession(session);
  // Not tested for null, unlike images and resolution: a build with a session always makes these
  // controls, and sameModel proves there was one.
  m_built.prompt->setSession(session);
  m_built.aspect->setSession(session);
  if (m_built.resolution) m_built.resolution->setSession(session);
  m_built.count->setSession(session);
  m_built.advanced->setSession(session);
  m_built.clear->setSession(session);
  m_built.generate->setSession(session);
}

void InputPanelContent::setIsLoadingURLImage(bool loading) {
  // Kept in a field as well, so a rebuild during a load can pass the flag to the new image
  // section.
  m_isLoadingURLImage = loading;
  if (m_built.images) m_built.images->setIsLoadingFromURL(loading);
}

void InputPanelContent::bindSession(ModelSession* session) {
  // Otherwise a model change in the tab left behind would still reach this panel.
  disconnect(m_modelConnection);
  m_session = session;
  if (session)
    m_modelConnection =
        connect(session, &ModelSession::modelChanged, this, &InputPanelContent::modelMaybeChanged);
}

void InputPanelContent::modelMaybeChanged() {
  // A signal that brings an equal model ends here, which spares the user's focus and cursor.
  if (!m_session || (m_builtModel && m_session->model() == *m_builtModel)) return;
  rebuild();
}

// Stacks a header over its control in a box without margins. The box takes both as children, and
// the caller gives the box its own parent by adding it to the column.
QWidget* InputPanelContent::section(SectionHeaderView* header, QWidget* control) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kHeaderSpacing);
  layout->addWidget(header);
  layout->addWidget(control);
  return box;
}

void InputPanelContent::rebuild() {
  // A model change while the user types keeps the editor's focus and cursor on the new one.
  const bool promptHadFocus = m_built.prompt && m_built.prompt->hasFocus();
  const int cursor = m_built.prompt ? m_built.prompt->textCursor().position() : 0;

  // Cleared before the old widgets go, so the accessors cannot hand out a widget that awaits
  // deletion.
  m_built = {};
  // The old key goes now, or two bindings would make Ctrl+Return ambiguous until the old
  // button is deleted.
  delete m_shortcut;
  // The old column goes later, not now: a menu of one of its controls may still be open in its
  // own event loop.
  if (QWidget* old = takeWidget()) {
    old->hide();
    old->deleteLater();
  }

  ModelSession* session = m_session;
  // A copy, not a pointer, so that a later change of the session's model can be compared with what
  // was built.
  m_builtModel = session ? std::optional(session->model()) : std::nullopt;
  auto* column = new QWidget;
  column->setAutoFillBackground(false);
  if (!session) {
    // An empty column replaces the old one; m_built stays all null, and sectionTitles gives an
    // empty list.
    setWidget(column);
    return;
  }
  const AIModel::ModelParameters& p = session->model().parameters;
  AppContext& context = AppContext::current();
  auto& settings = context.service<SettingsManager>();
  auto* manager = &DropdownOverlayManager::shared();

  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(kSideMargin, 0, kSideMargin, kBottomMargin);
  layout->setSpacing(kSectionSpacing);

  m_built.title = new StyledLabel(titleText, 16, QFont::Bold);
  m_built.title->setContentsMargins(0, kTitleTopSpace, 0, 0);
  layout->addWidget(m_built.title);

  if (showsInputImages(p)) {
    m_built.images = new InputImageSectionView(
        session, {m_actions.selectImage, m_actions.captureScreen, m_actions.loadImageFromURL,
                  m_actions.reportLoadFailure});
    // The new section starts without knowing about a load that began before the rebuild.
    m_built.images->setIsLoadingFromURL(m_isLoadingURLImage);
    layout->addWidget(m_built.images);
  }

  m_built.promptHeader = new SectionHeaderView(promptTitle, promptRequired(p));
  m_built.prompt = new PromptTextFieldView(session);
  layout->addWidget(section(m_built.promptHeader, m_built.prompt));

  m_built.aspectHeader =
      new SectionHeaderView(aspectRatioTitle, aspectRatioRequired(p), aspectRatioHelp);
  m_built.aspect = new AspectRatioSelectorView(session, manager);
  layout->addWidget(section(m_built.aspectHeader, m_built.aspect));

  if (showsResolution(p)) {
    m_built.resolutionHeader =
        new SectionHeaderView(resolutionTitle, resolutionRequired(p), resolutionHelp);
    m_built.resolution = new ResolutionSelectorView(session, manager);
    layout->addWidget(section(m_built.resolutionHeader, m_built.resolution));
  }

  m_built.countHeader =
      new SectionHeaderView(numberOfImagesTitle, numberOfImagesRequired(p), numberOfImagesHelp);
  m_built.count = new NumberOfImagesSliderView(session, settings);
  layout->addWidget(section(m_built.countHeader, m_built.count));

  m_built.advanced = new AdvancedSettingsView(session, settings);
  layout->addWidget(m_built.advanced);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kButtonSpacing);
  m_built.clear = new ClearButtonView(session);
  m_built.generate = new GenerateButtonView(
      session, m_actions.generate, context.service<UserService>(), context.notifications());
  // Clear has stretch 0 and Generate 1, so the spare width of the row goes to Generate.
  buttons->addWidget(m_built.clear, 0, Qt::AlignVCenter);
  buttons->addWidget(m_built.generate, 1, Qt::AlignVCenter);
  layout->addLayout(buttons);
  // A short column keeps its sections at the top.
  layout->addStretch(1);

  // Ctrl+Return anywhere in the window, the prompt editor included; the panel is the one scope
  // that binds it, and the shortcut goes with the button.
  m_shortcut = m_built.generate->bindShortcut(this, Qt::WindowShortcut);

  // Set only once the layout is in place, as QScrollArea needs it to size and show the column.
  // From here the scroll area owns the column.
  setWidget(column);
  if (promptHadFocus) {
    QTextCursor c = m_built.prompt->textCursor();
    // The new editor may hold less text than the old one: cursor 12 in a text of 5 characters
    // becomes 5, as a position past the end would be refused.
    c.setPosition(qMin(cursor, int(m_built.prompt->toPlainText().size())));
    m_built.prompt->setTextCursor(c);
    // Focus is given after setWidget, when the editor has become part of this window.
    m_built.prompt->setFocus(Qt::OtherFocusReason);
  }
}

// Lists the titles from the widgets that exist, in the order rebuild adds them. No title widget
// means no column was built, and the list is empty.
QStringList InputPanelContent::sectionTitles() const {
  QStringList titles;
  if (!m_built.title) return titles;
  titles << m_built.title->text();
  // This section draws its own header instead of a SectionHeaderView, so its title is written out
  // here.
  if (m_built.images) titles << QStringLiteral("Input Image");
  // The resolution header is null for a model without that section and is skipped.
  for (const SectionHeaderView* header :
       {m_built.promptHeader, m_built.aspectHeader, m_built.resolutionHeader, m_built.countHeader})
    if (header) titles << header->title();
  titles << AdvancedSettingsView::title << QStringLiteral("Buttons");
  return titles;
}
