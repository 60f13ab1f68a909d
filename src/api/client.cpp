#include "api/client.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "common/specification/runtime/core/slice_iterator.h"

namespace api {

namespace frame = ::common::specification::runtime::frame;

std::string HardwareAddressText(std::string_view raw) {
  if (std::all_of(raw.begin(), raw.end(), [](char b) { return b == 0; })) return "";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(raw.size() * 3);
  for (unsigned char b : raw) {
    if (!text.empty()) text += ':';
    text += kDigits[b >> 4];
    text += kDigits[b & 0xf];
  }
  return text;
}

base::Result<std::vector<std::string>> Client::addresses() const {
  auto got = interfaces();
  if (!got) return std::unexpected(got.error());
  std::vector<std::string> list;
  for (const base::Interface& i : *got) {
    std::string text = HardwareAddressText(i.HardwareAddr);
    if (!text.empty()) list.push_back(std::move(text));
  }
  return list;
}

frame::Outcome<std::string> Client::EthernetAddress(const base::Context&) {
  auto list = addresses();
  if (!list) return {std::string(), list.error()};
  return {list->empty() ? std::string() : list->front(), {}};
}

frame::Collected Client::EthernetAddresses(const base::Context&) {
  // The strings collection of the model: the texts, encoded as a list.
  auto list = addresses();
  if (!list) return {nullptr, list.error()};
  return {std::make_shared<common::specification::runtime::StringsIterator>(std::move(*list)), {}};
}

frame::Outcome<std::string> Client::LocalHostName(const base::Context&) {
  auto name = hostname();
  if (!name) return {std::string(), name.error()};
  return {std::move(*name), {}};
}

frame::Outcome<std::string> Client::MachineModel(const base::Context&) {
#if defined(__x86_64__)
  return {"linux/amd64", {}};
#elif defined(__aarch64__)
  return {"linux/arm64", {}};
#else
#error "the machine model names amd64 and arm64 builds only"
#endif
}

}  // namespace api
