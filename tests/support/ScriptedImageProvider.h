#pragma once

#include <QSet>
#include <QString>
#include <optional>

#include "localbackend/LocalImageProvider.h"

// A stand-in for the backend's picture provider that a test scripts: it renders as the backend
// does, after renderDelayMs per picture, unless told to fail or spoil some. What it is set to
// when a generation's credits are taken holds for that generation.
class ScriptedImageProvider : public localbackend::LocalImageProvider {
 public:
  // Time each picture takes, as a real provider would need.
  int renderDelayMs = 250;
  // The whole generation fails with this provider message (after its delay).
  std::optional<QString> failWith;
  // Whether such a failure gives the credits back.
  bool refundOnFailure = true;
  // Pictures at these indices fail to render: the others complete, with a partial refund.
  QSet<int> failImages;
  // Output URLs at these indices point at no stored object.
  QSet<int> missingObjects;
  // Objects at these indices hold bytes that are no image.
  QSet<int> garbageObjects;

  Work work() const override;
};
