#pragma once

// Qt's raster painting and its picture code (a fill or blend of more than about a hundred spans,
// a conversion, a smooth scale) cut their work into pieces, hand them to a thread pool and wait
// for all of them. On the main thread that wait is the window's: on a busy machine the pool's
// threads come late, behind the app's workers and everyone else's, and every paint of a
// translucent or antialiased shape taller than about a hundred device rows (a scroll bar's
// handle, a round button, a rule along a column, an outline) waited there, each widget anew.
//
// This file takes over QThreadPool::start(std::function<void()>, int) for the one caller that
// does this: the pieces Qt's Gui module hands a pool from the main thread run there and then, one
// after another, so that nothing painted on the main thread waits for another thread. The same
// holds for the app's lowered workers, whose pieces would otherwise run raised on Qt's pool. The
// work is the same, only who runs it changes. Every other start (from other threads, from the app's
// or another library's code) goes on to Qt's own. It works by the dynamic linker's rule that a
// program's own definition of a symbol comes before a shared library's.
namespace platform::QtSplitWork {

// Whether Qt's Gui module reaches the takeover here (false where the linker bound its calls to
// Qt's own, as with a static Qt). Also what links this file into every program that paints.
bool isInPlace();

}  // namespace platform::QtSplitWork
