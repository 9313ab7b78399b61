#pragma once

#include <QObject>

// Where an update that the user started stands.
namespace updates {
Q_NAMESPACE
enum class UpdateState { idle, checking, downloading, extracting, readyToInstall, installing };
Q_ENUM_NS(UpdateState)
}  // namespace updates

using updates::UpdateState;
