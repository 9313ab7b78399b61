#pragma once

#include <QImage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QUuid>
#include <optional>

#include "models/AIModel.h"
#include "workspace/GeneratedImageItem.h"
#include "workspace/GenerationInputs.h"
#include "workspace/GenerationMetadata.h"
#include "workspace/SessionType.h"

Q_DECLARE_METATYPE(GenerationInputs)
Q_DECLARE_METATYPE(GenerationMetadata)
Q_DECLARE_METATYPE(GeneratedImageItem)

// One unit of work with one model: a tab of the main window or a floating panel's content.
// Holds the inputs, the results, the run state and the state of the model's example. Main
// thread only.
//
// Example loads are guarded by a token: every load takes a fresh one, and a model change, a
// clear or the user adding images invalidates it, so a load that finishes after any of those
// is never applied.
class ModelSession : public QObject {
  Q_OBJECT
  Q_PROPERTY(AIModel model READ model WRITE setModel NOTIFY modelChanged)
  Q_PROPERTY(bool isGenerating READ isGenerating WRITE setIsGenerating NOTIFY isGeneratingChanged)
  Q_PROPERTY(QList<GeneratedImageItem> generatedImages READ generatedImages WRITE setGeneratedImages
                 NOTIFY generatedImagesChanged)
  Q_PROPERTY(bool showAdvancedSettings READ showAdvancedSettings WRITE setShowAdvancedSettings
                 NOTIFY showAdvancedSettingsChanged)
  Q_PROPERTY(GenerationInputs inputs READ inputs WRITE setInputs NOTIFY inputsChanged)
  Q_PROPERTY(GenerationMetadata metadata READ metadata WRITE setMetadata NOTIFY metadataChanged)
  Q_PROPERTY(bool lastGenerationFailed READ lastGenerationFailed WRITE setLastGenerationFailed
                 NOTIFY lastGenerationFailedChanged)
  Q_PROPERTY(bool isLoadingExample READ isLoadingExample NOTIFY isLoadingExampleChanged)
  Q_PROPERTY(bool hasAdvancedSettings READ hasAdvancedSettings NOTIFY modelChanged)

 public:
  // Input images a model accepts when its schema gives no maximum.
  static constexpr qsizetype kDefaultInputCapacity = 4;

  ModelSession(AIModel model, SessionType sessionType, bool skipExample = false,
               QObject* parent = nullptr);
  ~ModelSession() override;

  const QUuid& id() const { return m_id; }
  SessionType sessionType() const { return m_sessionType; }

  const AIModel& model() const { return m_model; }
  // Stores the model, then resets what depends on it (see changeModel).
  void setModel(const AIModel& model);

  bool isGenerating() const { return m_isGenerating; }
  void setIsGenerating(bool value);
  const QList<GeneratedImageItem>& generatedImages() const { return m_generatedImages; }
  void setGeneratedImages(const QList<GeneratedImageItem>& items);
  bool showAdvancedSettings() const { return m_showAdvancedSettings; }
  void setShowAdvancedSettings(bool value);
  const GenerationInputs& inputs() const { return m_inputs; }
  void setInputs(const GenerationInputs& inputs);
  const GenerationMetadata& metadata() const { return m_metadata; }
  void setMetadata(const GenerationMetadata& metadata);
  bool lastGenerationFailed() const { return m_lastGenerationFailed; }
  void setLastGenerationFailed(bool value);
  const std::optional<QString>& lastGenerationError() const { return m_lastGenerationError; }
  void setLastGenerationError(const std::optional<QString>& error);
  bool hasExampleInputs() const { return m_hasExampleInputs; }
  void setHasExampleInputs(bool value) { m_hasExampleInputs = value; }
  bool userClearedSession() const { return m_userClearedSession; }
  bool isLoadingExample() const { return m_isLoadingExample; }

  // Typing changes the prompt a key at a time and only the prompt editors show it, so a change
  // of the prompt alone is published as promptChanged, never as a republish of every input.
  const QString& prompt() const { return m_inputs.prompt; }
  void setPrompt(const QString& prompt);

  // Forwarding accessors into `inputs` and `metadata`, for the screens.
#define PICTAVO_SESSION_FIELD(Struct, member, Type, Field, Setter) \
  const Type& Field() const { return member.Field; }               \
  void Setter(const Type& value) {                                 \
    Struct copy = member;                                          \
    copy.Field = value;                                            \
    set##Struct##Value(copy);                                      \
  }
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, std::optional<QImage>, inputImage,
                        setInputImage)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, QList<InputImage>, inputImages, setInputImages)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, qint64, variationCount, setVariationCount)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, QString, selectedAspectRatio,
                        setSelectedAspectRatio)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, std::optional<QString>, selectedResolution,
                        setSelectedResolution)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, QString, customWidth, setCustomWidth)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, QString, customHeight, setCustomHeight)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, QString, imageURL, setImageURL)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, std::optional<double>, guidanceScale,
                        setGuidanceScale)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, std::optional<qint64>, numInferenceSteps,
                        setNumInferenceSteps)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, std::optional<double>, strength, setStrength)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, QString, seed, setSeed)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, std::optional<QString>, acceleration,
                        setAcceleration)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, std::optional<bool>, enablePromptExpansion,
                        setEnablePromptExpansion)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, std::optional<QString>, selectedQuality,
                        setSelectedQuality)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, std::optional<QString>, selectedBackground,
                        setSelectedBackground)
  PICTAVO_SESSION_FIELD(GenerationInputs, m_inputs, std::optional<QString>, selectedInputFidelity,
                        setSelectedInputFidelity)
  PICTAVO_SESSION_FIELD(GenerationMetadata, m_metadata, double, generationTime, setGenerationTime)
  PICTAVO_SESSION_FIELD(GenerationMetadata, m_metadata, std::optional<qint64>,
                        lastGenerationCreditCost, setLastGenerationCreditCost)
#undef PICTAVO_SESSION_FIELD

  // The inputs a new session starts with for this model.
  static GenerationInputs initialInputs(const AIModel& model);
  // How many input images the model accepts.
  static qsizetype inputCapacity(const AIModel& model);
  qsizetype inputCapacity() const { return inputCapacity(m_model); }

  bool hasAdvancedSettings() const;

  // Starts loading the model's example when the session is an untouched playground tab and
  // examples are on; returns at once.
  void loadExample();
  // The Clear button: empties the inputs and results and keeps examples away until the next
  // model change.
  void clearSession();
  void addInputImage(const InputImage& image);
  void addInputImages(const QList<InputImage>& images);

  // For example loaders (this session's and the generate screen's): take a token, load, then
  // hand the result back with it. A result whose token is no longer current is dropped.
  quint64 beginExampleLoad();
  bool isExampleLoadCurrent(quint64 token) const { return token == m_exampleToken; }
  void finishExampleLoad(quint64 token, const AIModel& model, const QList<QImage>& inputs,
                         const QList<GeneratedImageItem>& outputs);
  // Drops any example load in flight, as a model change does (a generation starting, say).
  void cancelExampleLoad() { invalidateExampleLoad(); }

 Q_SIGNALS:
  void modelChanged();
  void isGeneratingChanged();
  void generatedImagesChanged();
  void showAdvancedSettingsChanged();
  // Any input changed; a prompt typed on its own publishes promptChanged only.
  void inputsChanged();
  // The prompt changed, alone (setPrompt) or with other inputs (setInputs, which then also
  // publishes inputsChanged).
  void promptChanged();
  void metadataChanged();
  void lastGenerationFailedChanged();
  void lastGenerationErrorChanged();
  void isLoadingExampleChanged();

 private:
  void setGenerationInputsValue(const GenerationInputs& inputs) { setInputs(inputs); }
  void setGenerationMetadataValue(const GenerationMetadata& metadata) { setMetadata(metadata); }
  void changeModel(const AIModel& previous);
  // The aspect ratio and resolution a model change or a clear picks for the current model.
  void resetFormat(GenerationInputs& inputs) const;
  void setIsLoadingExample(bool value);
  // Drops any example load in flight.
  void invalidateExampleLoad();
  bool showExamples() const;

  QUuid m_id;
  SessionType m_sessionType;
  AIModel m_model;
  bool m_isGenerating = false;
  QList<GeneratedImageItem> m_generatedImages;
  bool m_showAdvancedSettings = false;
  GenerationInputs m_inputs;
  GenerationMetadata m_metadata;
  bool m_lastGenerationFailed = false;
  std::optional<QString> m_lastGenerationError;
  bool m_hasExampleInputs = false;
  bool m_userClearedSession = false;
  bool m_isLoadingExample = false;
  quint64 m_exampleToken = 0;
};
