#pragma once

#include <dlfcn.h>

#include <QFile>
#include <QString>
#include <map>
#include <memory>
#include <mutex>

// A shared library opened the first time it is needed instead of linked: the dynamic loader
// maps and relocates every linked library (and all they pull in) before main(), so one that only
// rare work uses would cost every start. Its header gives the types; an Api struct names the
// library and holds the functions used, made from one list of names:
//
//   struct FooApi {
//     static constexpr const char* kLibrary = "libfoo.so.1";
//   #define FOO_FUNCTIONS(X) X(foo_open) X(foo_close)
//     FOO_FUNCTIONS(PICTAVO_LAZY_MEMBER)
//     bool resolve(void* library) { return true FOO_FUNCTIONS(PICTAVO_LAZY_RESOLVE); }
//   };
//   if (const FooApi* api = platform::LazyLibrary<FooApi>::api()) api->foo_open(...);
namespace platform {

// One function of the opened library; false when it has none of that name.
template <typename Function>
bool resolveSymbol(void* library, const char* name, Function*& function) {
  function = reinterpret_cast<Function*>(::dlsym(library, name));
  return function != nullptr;
}

#define PICTAVO_LAZY_MEMBER(name) decltype(&::name) name = nullptr;
#define PICTAVO_LAZY_RESOLVE(name) &&::platform::resolveSymbol(library, #name, name)

template <typename Api>
class LazyLibrary {
 public:
  // The library's functions, or none when it or one of them is missing. Safe from any thread;
  // loaded once per file name and kept for the run, so what a caller holds stays valid, and a
  // library that is missing stays missing.
  static const Api* api() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    auto found = s.apis.find(s.fileName);
    if (found == s.apis.end()) found = s.apis.emplace(s.fileName, load(s.fileName)).first;
    return found->second.get();
  }

  // Which library to load (a file name or path; empty: the default); tests name a missing one.
  static void setFileName(const QString& fileName) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.fileName = fileName.isEmpty() ? QString::fromLatin1(Api::kLibrary) : fileName;
  }

 private:
  struct State {
    std::mutex mutex;
    QString fileName = QString::fromLatin1(Api::kLibrary);
    std::map<QString, std::unique_ptr<const Api>> apis;
  };
  // Never destroyed: a worker still decoding at exit, or an image that wraps the library's
  // memory and is released late, calls through it after static destruction has begun.
  static State& state() {
    static State* s = new State;
    return *s;
  }

  static std::unique_ptr<const Api> load(const QString& fileName) {
    // Never closed: callers on other threads may still hold its functions.
    void* library = ::dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto api = std::make_unique<Api>();
    if (!api->resolve(library)) return nullptr;
    return api;
  }
};

}  // namespace platform
