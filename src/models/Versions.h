#pragma once

#include <QString>

// Compares two dotted version texts number by number (missing places count as 0; pieces that
// are not a signed 64-bit decimal are dropped). Returns 1 when the second is the higher version,
// -1 when the first is, 0 when they are equal. Any text is accepted.
int compareVersions(const QString& first, const QString& second);
