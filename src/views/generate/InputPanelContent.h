#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <functional>
#include <optional>

#include "models/AIModel.h"

class AdvancedSettingsView;
class AspectRatioSelectorView;
class ClearButtonView;
class GenerateButtonView;
class InputImageActions;
class InputImageSectionView;
class ModelSession;
class NumberOfImagesSliderView;
class PromptTextFieldView;
class QShortcut;
class ResolutionSelectorView;
class SectionHeaderView;
class StyledLabel;

// The input column of the generate screen: the title, the input images, the prompt, the aspect
// ratio, the resolution, the number of images, the advanced settings and the Clear and Generate
// buttons, top to bottom, scrolling vertically without scroll bars. Which sections show and
// which carry a required marker follow the session's model; the sections are built again only
// when the model differs from the one they were built for, and every other change (typing,
// another tab of the same model) leaves them in place, so the prompt keeps focus and cursor.
class InputPanelContent : public QScrollArea {
  Q_OBJECT
 public:
  static inline const QString titleText = QStringLiteral("Input");
  static inline const QString promptTitle = QStringLiteral("Prompt");
  static inline const QString aspectRatioTitle = QStringLiteral("Aspect Ratio");
  static inline const QString resolutionTitle = QStringLiteral("Resolution");
  static inline const QString numberOfImagesTitle = QStringLiteral("Number of Images");
  static inline const QString aspectRatioHelp =
      QStringLiteral("Choose output dimensions. Use Custom for specific sizes.");
  static inline const QString resolutionHelp =
      QStringLiteral("Higher resolutions use more credits.");
  static inline const QString numberOfImagesHelp =
      QStringLiteral("Generate 1-4 variations at once. More variations use more credits.");

  // The generate screen's operations, handed on to the input image area and the Generate
  // button.
  struct Actions {
    std::function<void()> selectImage;
    std::function<void()> captureScreen;
    std::function<void()> loadImageFromURL;
    std::function<void()> generate;
    std::function<void(const QString& message)> reportLoadFailure;
  };

  InputPanelContent(ModelSession* session, Actions actions, QWidget* parent = nullptr);
  // The image actions and their loading flag from the screen's InputImageActions.
  InputPanelContent(ModelSession* session, InputImageActions& imageActions,
                    std::function<void()> generate, QWidget* parent = nullptr);

  ModelSession* session() const { return m_session; }
  // The screen shows another tab.
  void setSession(ModelSession* session);
  // The screen's isLoadingURLImage.
  void setIsLoadingURLImage(bool loading);

  // The sections shown, by their titles top to bottom ("Input Image" for the image section,
  // "Advanced Settings" and "Buttons" for the last two).
  QStringList sectionTitles() const;

  StyledLabel* title() const { return m_built.title; }
  InputImageSectionView* inputImageSection() const { return m_built.images; }
  SectionHeaderView* promptHeader() const { return m_built.promptHeader; }
  PromptTextFieldView* promptEditor() const { return m_built.prompt; }
  SectionHeaderView* aspectRatioHeader() const { return m_built.aspectHeader; }
  AspectRatioSelectorView* aspectRatioSelector() const { return m_built.aspect; }
  // None for a model without a resolution descriptor.
  SectionHeaderView* resolutionHeader() const { return m_built.resolutionHeader; }
  ResolutionSelectorView* resolutionSelector() const { return m_built.resolution; }
  SectionHeaderView* numberOfImagesHeader() const { return m_built.countHeader; }
  NumberOfImagesSliderView* numberOfImagesSlider() const { return m_built.count; }
  AdvancedSettingsView* advancedSettings() const { return m_built.advanced; }
  ClearButtonView* clearButton() const { return m_built.clear; }
  GenerateButtonView* generateButton() const { return m_built.generate; }

  // Whether the schema shows a section and marks it required.
  static bool showsInputImages(const AIModel::ModelParameters& parameters);
  static bool showsResolution(const AIModel::ModelParameters& parameters);
  static bool promptRequired(const AIModel::ModelParameters& parameters);
  static bool aspectRatioRequired(const AIModel::ModelParameters& parameters);
  static bool resolutionRequired(const AIModel::ModelParameters& parameters);
  static bool numberOfImagesRequired(const AIModel::ModelParameters& parameters);

 private:
  void modelMaybeChanged();
  void rebuild();
  void bindSession(ModelSession* session);
  QWidget* section(SectionHeaderView* header, QWidget* control);

  QPointer<ModelSession> m_session;
  QMetaObject::Connection m_modelConnection;
  Actions m_actions;
  bool m_isLoadingURLImage = false;
  // The model the sections were built for; none while no session is shown.
  std::optional<AIModel> m_builtModel;

  // The widgets of the built column; all none before a build and while no session is shown.
  struct Sections {
    StyledLabel* title = nullptr;
    InputImageSectionView* images = nullptr;
    SectionHeaderView* promptHeader = nullptr;
    PromptTextFieldView* prompt = nullptr;
    SectionHeaderView* aspectHeader = nullptr;
    AspectRatioSelectorView* aspect = nullptr;
    SectionHeaderView* resolutionHeader = nullptr;
    ResolutionSelectorView* resolution = nullptr;
    SectionHeaderView* countHeader = nullptr;
    NumberOfImagesSliderView* count = nullptr;
    AdvancedSettingsView* advanced = nullptr;
    ClearButtonView* clear = nullptr;
    GenerateButtonView* generate = nullptr;
  };
  Sections m_built;
  QPointer<QShortcut> m_shortcut;
};
