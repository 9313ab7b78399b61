#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QPair>
#include <QString>
#include <optional>

#include "services/GenerationItem.h"
#include "workspace/GeneratedImageItem.h"

class HistoryService;

// The detail dialog's rules, without widgets: which entry of the history it shows, what its
// Details list and headers say.
namespace generationdetail {

// What a detail shows in place of its spinner once a load of the generation's images ended
// without them.
inline const QString kImagesFailedText = QStringLiteral("Couldn't load the images");

// Generations fewer than this many from the end of the loaded list ask for the next page.
inline constexpr int kPagingThreshold = 15;

// The position of the generation with this id; none for an empty id (a generation without an
// id never matches) or one the list no longer holds.
std::optional<int> indexOf(const QList<GenerationItem>& generations, const QString& id);

// The Details rows in their order, each (label, value); rows without a source are left out.
QList<QPair<QString, QString>> detailRows(const GenerationItem& generation);

// "completed" → "Completed", "in progress" → "In Progress".
QString capitalized(const QString& text);

// "Input Image" for one URL, "Input Images" otherwise.
QString inputHeader(const GenerationItem& generation);

// When a generation was made, as the detail headers show it: the locale's long date without its
// weekday and its short time without seconds, in local time ("16 December 2026 at 11:01"; under
// the C locale too, whose short time has seconds).
QString dateText(const QDateTime& at, const QLocale& locale = QLocale());

// "16:9, 4 images, 8 credits"; "default" without an aspect ratio, singular words for one.
QString restoreSummary(const GenerationItem& generation);

// The generation's image at index as a result item, from the history's published maps: the image,
// its bytes and its own URL when known. None while its images are not loaded, for an index out of
// range and for a generation without an id.
std::optional<GeneratedImageItem> shownItem(const HistoryService& history,
                                            const GenerationItem& generation, int index);

}  // namespace generationdetail
