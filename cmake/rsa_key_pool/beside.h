// The path of a file in the folder of the shared object that holds symbol
// (the preloaded key source and the pool find their files beside
// themselves); empty when the object cannot be told.
#pragma once

#include <dlfcn.h>

#include <string>

inline std::string Beside(const void* symbol, const char* name) {
  Dl_info info{};
  if (::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "";
  std::string self = info.dli_fname;
  auto slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}
