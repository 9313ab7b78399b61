#pragma once

class QThreadPool;

// The app's own thread pools. Qt's raster painting and image conversions split their work over
// Qt's global pool and wait for it on the thread that paints, so the window would wait behind any
// long job of the app's there: no work of the app's runs on the global pool. Each pool is made on
// first use and, as Qt does with its own, waited for and deleted when the application object
// goes (work handed over after that gets a pool of its own, made again). Picture work (decoding,
// scaling, encoding, and the files made of pictures) runs on platform::ImageDecoder::workPool().
namespace platform::WorkPools {

// The pool registered under that name, made with at most maxThreads threads on first use; a
// later call's count does not change it. Safe on any thread.
QThreadPool* named(const char* name, int maxThreads);

// The app's file upkeep: emptying and trimming caches, checking and unpacking updates. Two
// threads, so a long unpack never holds up the rest.
QThreadPool* files();

}  // namespace platform::WorkPools
