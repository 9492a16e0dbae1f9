// A system library opened by its soname at run time, for a feature whose
// libraries would otherwise be mapped and relocated at every start of the
// program although most runs never use it.
//
// The library is opened with its symbols bound at once and kept local: it and
// its dependencies do not join the program's global symbol scope. A handle is
// never closed; function pointers taken from it stay valid for the whole run.
// Opening and binding are thread-safe (the dynamic loader serialises them).
#pragma once

#include <string>

#include "support/result.hpp"

namespace kolvex {

class SharedLibrary {
 public:
  // Opens `soname` ("libSDL2-2.0.so.0"). The error names the library and
  // carries the loader's reason.
  static Result<SharedLibrary> open(const std::string& soname);

  // Points `slot` at the function `name`. A missing function leaves `slot`
  // null and is remembered for missing().
  template <class Fn>
  void bind(Fn*& slot, const char* name) {
    slot = reinterpret_cast<Fn*>(address(name));
  }

  // Empty when every bind() found its function; otherwise an error text
  // naming the library and the first function missing.
  std::string missing() const;

 private:
  explicit SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* address(const char* name);

  void* handle_;
  std::string soname_;
  std::string first_missing_;
};

// The table of functions `open` builds, built at the first call and kept for
// the whole run; a failure stays the answer. Thread-safe.
template <class Table, Result<Table> (*open)()>
Result<const Table*> load_once() {
  static const Result<Table> loaded = open();
  if (!loaded.ok()) return fail(loaded.error());
  return &loaded.value();
}

}  // namespace kolvex
