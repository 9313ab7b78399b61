#pragma once

#include <QImage>
#include <QSize>

// The small picture a drag of an image shows under the pointer, fitted into a square of
// `thumbnail` pixels as filedrag::make fits it. A smooth scale of a full-size picture there, on
// the main thread, took as long as the picture is large, at the very moment the drag began; so
// the copy is made on the picture pool when the picture is shown (prepare) and the drag takes
// it as it is (picture), which filedrag::make then shows without scaling again. Main thread only.
namespace dragpicture {

// The size filedrag::make shows a picture of that size at.
QSize sizeFor(const QSize& image, int thumbnail);

// Asks for the copy a drag of image would show, made on the picture pool.
void prepare(const QImage& image, int thumbnail);

// The copy made ahead; until it is in (a drag started before it came), a coarse sample of
// image of the same size, which reads only the pixels it shows.
QImage picture(const QImage& image, int thumbnail);

}  // namespace dragpicture
