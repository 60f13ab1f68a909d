// The form category of KIVOQKLEncoding.
#include "local/encoding.h"

namespace local {

Dictionary KIVOQKLEncoding::form(const Dictionary& form, const Array* additionalInputs) {
  Dictionary out = form;
  const Array* own = arrayFromDictionary(form, "inputs", nullptr);
  Array inputs = own ? *own : Array{};
  if (additionalInputs) inputs.insert(inputs.end(), additionalInputs->begin(), additionalInputs->end());
  out["inputs"] = std::move(inputs);
  return out;
}

}  // namespace local
