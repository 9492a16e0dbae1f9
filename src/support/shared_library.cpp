/*
 * Wraps dlopen and dlsym so that failures become error texts: open() reports at once, while failed
 * lookups are noted and reported together by missing() after the binding is done.
 */
#include "support/shared_library.hpp"

#include <dlfcn.h>

namespace kolvex {

Result<SharedLibrary> SharedLibrary::open(const std::string& soname) {
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fail("cannot load " + soname + (why ? std::string(": ") + why : std::string()));
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::address(const char* name) {
  void* symbol = ::dlsym(handle_, name);
  // Later misses do not overwrite the first name.
  if (!symbol && first_missing_.empty()) first_missing_ = name;
  return symbol;
}

std::string SharedLibrary::missing() const {
  if (first_missing_.empty()) return {};
  return soname_ + " has no function " + first_missing_;
}

}  // namespace kolvex
