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

// The pool of that name holds only work whose result the running app would show (decoding,
// scaling, caches of pictures written atomically): the app's end drops what is queued there and
// does not wait for what runs. Safe on any thread.
void abandonAtExit(const char* name);

// The app's end, once its windows and services are gone: the pools that may write the user's
// data run their queued work to its end and go; the abandoned ones drop their queues. False
// when abandoned work is still running, which the process must then not wait for, nor tear
// down the statics beneath it. Pools asked for afterwards are made again.
bool finishForExit();

}  // namespace platform::WorkPools
