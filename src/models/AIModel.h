#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

#include "models/DecodingError.h"

class CodingDecoder;

// One entry of the model catalog, as one document of the collection "models" describes it.
// A plain value: decoded from a document by its coding keys, or built in code from explicit
// values (designated initializers work for every nested record). Never written back.
struct AIModel {
  // One choice of an option list: the value sent, the text shown, and an optional price per
  // image that replaces the model's credits when the option is chosen. The tag keeps the
  // three option kinds distinct types with one layout.
  template <typename Tag>
  struct ChoiceOption {
    QString value{};
    std::optional<QString> label{};
    std::optional<qint64> credits{};

    bool operator==(const ChoiceOption& other) const = default;
  };
  struct AspectRatioOptionTag;
  struct ResolutionOptionTag;
  struct QualityOptionTag;
  using AspectRatioOption = ChoiceOption<AspectRatioOptionTag>;
  using ResolutionOption = ChoiceOption<ResolutionOptionTag>;
  using QualityOption = ChoiceOption<QualityOptionTag>;

  // A descriptor that offers a list of choices ("options", "default", "required").
  template <typename Option, typename Tag>
  struct OptionListParameter {
    QList<Option> options{};
    std::optional<QString> defaultValue{};
    bool required = false;

    bool operator==(const OptionListParameter& other) const = default;
  };
  struct EnumParameterTag;
  struct FormatParameterTag;
  struct ResolutionParameterTag;
  struct QualityParameterTag;
  struct AspectRatioParameterTag;
  using EnumParameter = OptionListParameter<QString, EnumParameterTag>;
  using FormatParameter = OptionListParameter<QString, FormatParameterTag>;
  using ResolutionParameter = OptionListParameter<ResolutionOption, ResolutionParameterTag>;
  using QualityParameter = OptionListParameter<QualityOption, QualityParameterTag>;
  using AspectRatioParameter = OptionListParameter<AspectRatioOption, AspectRatioParameterTag>;

  struct RangeParameter {
    qint64 min = 0;
    qint64 max = 0;
    std::optional<qint64> defaultValue{};
    bool required = false;

    bool operator==(const RangeParameter& other) const = default;
  };

  struct FloatRangeParameter {
    double min = 0;
    double max = 0;
    std::optional<double> step{};
    std::optional<double> defaultValue{};
    bool required = false;

    bool operator==(const FloatRangeParameter& other) const = default;
  };

  struct BoolParameter {
    bool defaultValue = false;
    bool required = false;

    bool operator==(const BoolParameter& other) const = default;
  };

  // The schema of the model's generation form; an absent descriptor is a parameter the model
  // does not take.
  struct ModelParameters {
    std::optional<bool> promptRequired{};
    std::optional<AspectRatioParameter> aspectRatio{};
    std::optional<bool> supportsCustomAspectRatio{};
    std::optional<RangeParameter> numImages{};
    std::optional<FormatParameter> outputFormat{};
    std::optional<ResolutionParameter> resolution{};
    std::optional<bool> supportsInputImage{};
    std::optional<bool> supportsMultipleImages{};
    std::optional<qint64> maxImages{};
    std::optional<qint64> minImages{};
    std::optional<bool> inputImagesRequired{};
    std::optional<FloatRangeParameter> guidanceScale{};
    std::optional<RangeParameter> numInferenceSteps{};
    std::optional<FloatRangeParameter> strength{};
    std::optional<EnumParameter> acceleration{};
    std::optional<BoolParameter> enablePromptExpansion{};
    std::optional<QualityParameter> quality{};
    std::optional<EnumParameter> background{};
    std::optional<EnumParameter> inputFidelity{};

    bool operator==(const ModelParameters& other) const = default;
  };

  // The outside API's name for each parameter.
  struct APIParameterMappings {
    std::optional<QString> prompt{};
    std::optional<QString> aspectRatio{};
    std::optional<QString> numImages{};
    std::optional<QString> outputFormat{};
    std::optional<QString> resolution{};
    std::optional<QString> inputImages{};
    std::optional<QString> syncMode{};
    std::optional<QString> limitGenerations{};
    std::optional<QString> negativePrompt{};
    std::optional<QString> guidanceScale{};
    std::optional<QString> numInferenceSteps{};
    std::optional<QString> seed{};
    std::optional<QString> acceleration{};
    std::optional<QString> enablePromptExpansion{};
    std::optional<QString> strength{};
    std::optional<QString> quality{};
    std::optional<QString> background{};
    std::optional<QString> inputFidelity{};

    bool operator==(const APIParameterMappings& other) const = default;
  };

  struct ModelFeatures {
    bool img2img = false;
    bool inpainting = false;
    bool controlnet = false;

    bool operator==(const ModelFeatures& other) const = default;
  };

  // A worked example: a prompt with its input and output images and the settings used.
  struct ModelExample {
    std::optional<QString> prompt{};
    std::optional<QStringList> inputImages{};
    std::optional<QStringList> outputImages{};
    std::optional<QString> aspectRatio{};
    std::optional<QString> resolution{};
    std::optional<qint64> numImages{};

    bool operator==(const ModelExample& other) const = default;
  };

  QString id{};
  QString name{};
  QString provider{};
  std::optional<QString> t2iEndpoint{};
  std::optional<QString> i2iEndpoint{};
  QStringList type{};
  QString category{};
  qint64 credits = 0;
  std::optional<qint64> i2iCredits{};
  std::optional<QString> costDescription{};
  std::optional<QString> thumbnailUrl{};
  std::optional<QString> description{};
  std::optional<QString> minAppVersion{};
  ModelParameters parameters{};
  ModelFeatures features{};
  bool enabled = false;
  qint64 order = 0;
  std::optional<APIParameterMappings> apiMappings{};
  std::optional<ModelExample> example{};

  bool operator==(const AIModel& other) const = default;

  // The symbol image that stands for the entry where it has no picture of its own.
  QString iconName() const;

  // Decodes one catalog document's data map; on failure returns nothing and, when asked,
  // the first failure in declaration order.
  static std::optional<AIModel> decode(const QVariantMap& data, DecodingError* error = nullptr);
};

// Reads an entry's fields from a decoder (see CodingDecoder), so that a record holding an
// entry can decode it with decode<AIModel>(key).
void decodeFields(CodingDecoder& c, AIModel& model);

Q_DECLARE_METATYPE(AIModel)
