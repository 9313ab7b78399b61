/*
 * Keeps the state of one session and decides what survives a model change, a clear or an added
 * image. Most edits of the inputs follow one path: copy m_inputs, change the copy, and hand it to
 * setInputs, which stores it before it signals, so observers see one finished state. Examples
 * arrive in two steps: loadExample fills in the prompt and options at once, and finishExampleLoad
 * adds the images later if its token is still current. m_hasExampleInputs records whether the
 * input images came from an example, which changeModel and addInputImages use to tell them from
 * the user's own.
 */
#include "workspace/ModelSession.h"

#include "context/AppContext.h"
#include "platform/Log.h"
#include "services/SettingsManager.h"
#include "workspace/ExampleLoader.h"
#include "workspace/PublishedValue.h"

namespace {

// Text for the log: a value of 4 gives "Optional(4)", an absent one "nil".
template <typename T>
QString debugForm(const std::optional<T>& value) {
  return value ? QStringLiteral("Optional(%1)").arg(*value) : QStringLiteral("nil");
}

// The default of a descriptor, or nothing when the descriptor or its default is absent.
template <typename Descriptor>
auto defaultOf(const std::optional<Descriptor>& descriptor) -> decltype(descriptor->defaultValue) {
  if (!descriptor) return std::nullopt;
  return descriptor->defaultValue;
}

// Being no template, this overload is preferred for BoolParameter and returns an optional whatever
// the type of the field itself.
std::optional<bool> defaultOf(const std::optional<AIModel::BoolParameter>& descriptor) {
  if (!descriptor) return std::nullopt;
  return descriptor->defaultValue;
}

// The defaults that creation, a model change and a clear all take from the schema.
void applyNumericDefaults(GenerationInputs& inputs, const AIModel::ModelParameters& p) {
  inputs.variationCount = defaultOf(p.numImages).value_or(1);
  inputs.guidanceScale = defaultOf(p.guidanceScale);
  inputs.numInferenceSteps = defaultOf(p.numInferenceSteps);
  inputs.strength = defaultOf(p.strength);
  inputs.acceleration = defaultOf(p.acceleration);
  inputs.enablePromptExpansion = defaultOf(p.enablePromptExpansion);
}

// Kept apart from the numeric defaults because clearSession applies those without these.
void applyOptionDefaults(GenerationInputs& inputs, const AIModel::ModelParameters& p) {
  inputs.selectedQuality = defaultOf(p.quality);
  inputs.selectedBackground = defaultOf(p.background);
  inputs.selectedInputFidelity = defaultOf(p.inputFidelity);
}

}  // namespace

ModelSession::ModelSession(AIModel model, SessionType sessionType, bool skipExample,
                           QObject* parent)
    : QObject(parent),
      m_id(QUuid::createUuid()),
      m_sessionType(sessionType),
      m_model(std::move(model)) {
  m_inputs = initialInputs(m_model);
  pictavo::logLine(QStringLiteral("🔢 Session init: variationCount = %1 (from "
                                  "numImages.defaultValue: %2)")
                       .arg(m_inputs.variationCount)
                       .arg(debugForm(defaultOf(m_model.parameters.numImages))));
  // Signals sent from here come before a caller can connect, so the creator has to read the state
  // once after construction.
  if (m_sessionType == SessionType::playground && !skipExample) loadExample();
}

ModelSession::~ModelSession() = default;

GenerationInputs ModelSession::initialInputs(const AIModel& model) {
  const AIModel::ModelParameters& p = model.parameters;
  GenerationInputs inputs;
  // Creation takes only the defaults, never the first option.
  inputs.selectedAspectRatio = defaultOf(p.aspectRatio).value_or(QStringLiteral("1:1"));
  inputs.selectedResolution = defaultOf(p.resolution);
  applyNumericDefaults(inputs, p);
  applyOptionDefaults(inputs, p);
  return inputs;
}

// A missing maximum gives 4 and a negative one gives 0, so callers can use the result as a list
// size.
qsizetype ModelSession::inputCapacity(const AIModel& model) {
  return qMax<qsizetype>(0, model.parameters.maxImages.value_or(kDefaultInputCapacity));
}

bool ModelSession::hasAdvancedSettings() const {
  const AIModel::ModelParameters& p = m_model.parameters;
  return p.guidanceScale || p.numInferenceSteps || p.strength || p.acceleration ||
         p.enablePromptExpansion || p.quality || p.background;
}

void ModelSession::setModel(const AIModel& model) {
  // changeModel needs the old model's id and example prompt after m_model has been replaced. With
  // an unchanged id it resets nothing, but modelChanged is still sent because other parts of the
  // model may differ.
  const AIModel previous = m_model;
  m_model = model;
  // Observers hear of the new model only once its inputs, results and example token are reset:
  // an example loaded from their handlers must not be undone by the reset.
  changeModel(previous);
  emit modelChanged();
}

// Takes the schema's default, else its first option: options 16:9 and 1:1 without a default give
// 16:9, where a new session would start with 1:1. A model without an aspect ratio parameter leaves
// the current ratio alone, while a missing resolution parameter unsets the resolution.
void ModelSession::resetFormat(GenerationInputs& inputs) const {
  const AIModel::ModelParameters& p = m_model.parameters;
  if (p.aspectRatio) {
    if (p.aspectRatio->defaultValue)
      inputs.selectedAspectRatio = *p.aspectRatio->defaultValue;
    else if (!p.aspectRatio->options.isEmpty())
      inputs.selectedAspectRatio = p.aspectRatio->options.first().value;
    else
      inputs.selectedAspectRatio = QStringLiteral("1:1");
  }
  if (p.resolution) {
    if (p.resolution->defaultValue)
      inputs.selectedResolution = p.resolution->defaultValue;
    else if (!p.resolution->options.isEmpty())
      inputs.selectedResolution = p.resolution->options.first().value;
    else
      inputs.selectedResolution.reset();
  } else {
    inputs.selectedResolution.reset();
  }
}

// Resets the options for the new model, then takes one of two ways. Content of the user's own is
// kept as far as the model accepts it, and no example is loaded; otherwise prompt and images are
// emptied and a playground session loads the new model's example.
void ModelSession::changeModel(const AIModel& previous) {
  if (m_model.id == previous.id) return;
  // Whatever the old model's example was loading no longer belongs here.
  invalidateExampleLoad();
  GenerationInputs inputs = m_inputs;
  resetFormat(inputs);
  inputs.customWidth.clear();
  inputs.customHeight.clear();
  applyNumericDefaults(inputs, m_model.parameters);
  applyOptionDefaults(inputs, m_model.parameters);
  // The old results have to go before loadExample is reached, since it refuses to run while there
  // are any.
  setGeneratedImages({});
  setLastGenerationFailed(false);
  setLastGenerationError(std::nullopt);

  // Next to an example's images, a prompt other than that example's is one the user wrote: it
  // is theirs like any other content and stays; the example's images go with their model.
  const bool typedOverExample =
      m_hasExampleInputs && !inputs.prompt.isEmpty() &&
      !(previous.example && previous.example->prompt && *previous.example->prompt == inputs.prompt);
  if (typedOverExample) {
    inputs.inputImages.clear();
    m_hasExampleInputs = false;
  }
  const bool ownContent = !inputs.prompt.isEmpty() || !inputs.inputImages.isEmpty();
  if (ownContent && !m_hasExampleInputs) {
    if (m_model.parameters.supportsInputImage.value_or(false)) {
      // Keep no more than the new model takes.
      const qsizetype capacity = inputCapacity();
      // Keeps the images from the front: four images and a capacity of two leave the first two.
      if (inputs.inputImages.size() > capacity) inputs.inputImages.resize(capacity);
    } else {
      inputs.inputImages.clear();
    }
    setInputs(inputs);
    return;
  }
  inputs.inputImages.clear();
  inputs.prompt.clear();
  m_hasExampleInputs = false;
  // loadExample does nothing while this flag is set, and it also checks that m_inputs is empty, so
  // both the flag and the inputs are settled before the call.
  m_userClearedSession = false;
  setInputs(inputs);
  if (m_sessionType == SessionType::playground) loadExample();
}

void ModelSession::clearSession() {
  // Set before anything is published, so that a handler calling loadExample during the clear
  // starts nothing.
  m_userClearedSession = true;
  invalidateExampleLoad();
  GenerationInputs inputs = m_inputs;
  inputs.prompt.clear();
  inputs.inputImages.clear();
  m_hasExampleInputs = false;
  setGeneratedImages({});
  resetFormat(inputs);
  inputs.customWidth.clear();
  inputs.customHeight.clear();
  // Quality, background and input fidelity stay as chosen.
  applyNumericDefaults(inputs, m_model.parameters);
  setInputs(inputs);
  setLastGenerationFailed(false);
  setLastGenerationError(std::nullopt);
  pictavo::logLine(QStringLiteral("🧹 Session cleared (userClearedSession = true)"));
}

void ModelSession::addInputImage(const InputImage& image) { addInputImages({image}); }

// Replaces an example's images but adds to the user's own. Images beyond the capacity are left
// out: with a capacity of four and three held, the first of two new ones is added.
void ModelSession::addInputImages(const QList<InputImage>& images) {
  GenerationInputs inputs = m_inputs;
  if (m_hasExampleInputs) {
    invalidateExampleLoad();
    inputs.inputImages.clear();
    m_hasExampleInputs = false;
    pictavo::logLine(QStringLiteral("🗑️ Cleared example inputs - user adding their own"));
  } else if (!images.isEmpty()) {
    // An example still loading would replace what the user adds now.
    invalidateExampleLoad();
  }
  const qsizetype room = inputCapacity() - inputs.inputImages.size();
  // The check matters for a negative room, which arises when more images are held than the model
  // takes: mid() reads a length of -1 as the whole rest of the list.
  if (room > 0) inputs.inputImages.append(images.mid(0, room));
  setInputs(inputs);
}

// Without an application context the setting is not consulted and examples count as switched on.
bool ModelSession::showExamples() const {
  if (!AppContext::hasCurrent()) return true;
  return SettingsManager::shared().showExamples();
}

void ModelSession::loadExample() {
  // An example may fill only a session with no prompt, input images or results, so that it never
  // replaces work.
  const bool conditions = showExamples() && !m_userClearedSession && !m_isGenerating &&
                          m_inputs.prompt.isEmpty() && m_inputs.inputImages.isEmpty() &&
                          m_generatedImages.isEmpty() && m_sessionType == SessionType::playground &&
                          m_model.example.has_value();
  if (!conditions) {
    setIsLoadingExample(false);
    return;
  }
  pictavo::logLine(QStringLiteral("📦 Loading example for model: ") + m_model.name);
  // The token is taken before the inputs are published; if a handler then invalidates the load,
  // the loader starts with a stale token and its result is dropped.
  const quint64 token = beginExampleLoad();
  const AIModel::ModelExample& example = *m_model.example;
  GenerationInputs inputs = m_inputs;
  if (example.prompt) inputs.prompt = *example.prompt;
  if (example.aspectRatio) inputs.selectedAspectRatio = *example.aspectRatio;
  if (example.resolution) inputs.selectedResolution = example.resolution;
  if (example.numImages) inputs.variationCount = *example.numImages;
  setInputs(inputs);
  ExampleLoader::start(*this, token, m_model);
}

// Advancing the counter also makes any load still under way stale, so the newest one wins.
quint64 ModelSession::beginExampleLoad() {
  ++m_exampleToken;
  setIsLoadingExample(true);
  return m_exampleToken;
}

void ModelSession::finishExampleLoad(quint64 token, const AIModel& model,
                                     const QList<QImage>& inputs,
                                     const QList<GeneratedImageItem>& outputs) {
  if (m_userClearedSession) {
    // clearSession advances the token, so a match here means a load begun after the clear; its
    // loading state has to be ended. For an older token the state is left alone, as it may belong
    // to a newer load.
    if (token == m_exampleToken) setIsLoadingExample(false);
    pictavo::logLine(QStringLiteral("⚠️ Example load cancelled - user cleared session"));
    return;
  }
  // Superseded by a model change, the user's own images or a newer load.
  if (token != m_exampleToken) return;
  // Starts from the present inputs and replaces just the images, so a prompt edited during the
  // load is kept.
  GenerationInputs next = m_inputs;
  next.inputImages = InputImage::fromPictures(inputs);
  setInputs(next);
  setGeneratedImages(outputs);
  // An example without input images leaves this false, and addInputImages then has nothing to
  // replace.
  m_hasExampleInputs = !inputs.isEmpty();
  setIsLoadingExample(false);
  pictavo::logLine(QStringLiteral("✅ Example loaded for %1: %2 input(s), %3 output(s)")
                       .arg(model.name)
                       .arg(inputs.size())
                       .arg(outputs.size()));
}

// The loader itself is not stopped. It may run to its end, but a token of 3 no longer matches a
// counter of 4, and finishExampleLoad discards the result.
void ModelSession::invalidateExampleLoad() {
  ++m_exampleToken;
  setIsLoadingExample(false);
}

void ModelSession::setIsLoadingExample(bool value) {
  publish(this, m_isLoadingExample, value, &ModelSession::isLoadingExampleChanged);
}

void ModelSession::setIsGenerating(bool value) {
  publish(this, m_isGenerating, value, &ModelSession::isGeneratingChanged);
}

void ModelSession::setGeneratedImages(const QList<GeneratedImageItem>& items) {
  publish(this, m_generatedImages, items, &ModelSession::generatedImagesChanged);
}

void ModelSession::setShowAdvancedSettings(bool value) {
  publish(this, m_showAdvancedSettings, value, &ModelSession::showAdvancedSettingsChanged);
}

void ModelSession::setInputs(const GenerationInputs& inputs) {
  if (m_inputs == inputs) return;
  // Has to be worked out before the assignment, after which the two prompts are equal.
  const bool promptChanges = m_inputs.prompt != inputs.prompt;
  m_inputs = inputs;
  emit inputsChanged();
  if (promptChanges) emit promptChanged();
}

void ModelSession::setPrompt(const QString& prompt) {
  if (m_inputs.prompt == prompt) return;
  m_inputs.prompt = prompt;
  emit promptChanged();
}

void ModelSession::setMetadata(const GenerationMetadata& metadata) {
  publish(this, m_metadata, metadata, &ModelSession::metadataChanged);
}

void ModelSession::setLastGenerationFailed(bool value) {
  publish(this, m_lastGenerationFailed, value, &ModelSession::lastGenerationFailedChanged);
}

void ModelSession::setLastGenerationError(const std::optional<QString>& error) {
  publish(this, m_lastGenerationError, error, &ModelSession::lastGenerationErrorChanged);
}
