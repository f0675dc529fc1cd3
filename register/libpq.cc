// libpq opened with dlopen, its functions found with dlsym.
#include "register/libpq.h"

#include <dlfcn.h>

namespace {

// Binds libpq's functions at run time into one table, filled once per process. A failed load is
// kept with its reason, so later callers get the same refusal without another try.
struct Loaded {
  Libpq functions{};
  bool ok = false;
  std::string why;
};

Loaded load() {
  Loaded loaded;
  // RTLD_NOW: a library that cannot be bound is refused here, not at some later call.
  void* handle = dlopen(LIBPQ_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    loaded.why = error != nullptr ? error : std::string(LIBPQ_SONAME) + " cannot be opened";
    return loaded;
  }
  // Keeps the first absent name in list order: a libpq before 14 is reported by
  // PQenterPipelineMode, though later names are absent too.
  std::string missing;
#define SUITE_LIBPQ_FIND(name)                                                  \
  loaded.functions.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (loaded.functions.name == nullptr && missing.empty()) missing = #name;
  SUITE_LIBPQ_FUNCTIONS(SUITE_LIBPQ_FIND)
#undef SUITE_LIBPQ_FIND
  if (!missing.empty()) {
    loaded.why = std::string(LIBPQ_SONAME) + " has no " + missing + " (libpq 14 or later is needed)";
    // Pointers already found may dangle after this; ok stays false, so libpq() never hands them
    // out.
    dlclose(handle);
    return loaded;
  }
  loaded.ok = true;
  return loaded;
}

}  // namespace

const Libpq* libpq(std::string* why) {
  static const Loaded loaded = load();
  // On success the caller's string is left untouched.
  if (!loaded.ok && why != nullptr) *why = loaded.why;
  return loaded.ok ? &loaded.functions : nullptr;
}

std::string libpq_missing(const std::string& register_name, const std::string& why) {
  return "the register " + register_name + " needs libpq (Debian's libpq5): " + why;
}
