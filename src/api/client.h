// The host facade: the machine's name, its hardware addresses and the
// model of machine the executable was built for.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"
#include "base/os.h"
#include "specification/api/api.h"

namespace api {

class Client final : public specification::ClientAPI {
 public:
  // The first interface's hardware address that is not empty, as lower-case
  // hex pairs joined by ":"; the empty text when none has one.
  common::specification::runtime::frame::Outcome<std::string> EthernetAddress(const base::Context& ctx) override;
  // Every such address in interface order, repeats kept.
  common::specification::runtime::frame::Collected EthernetAddresses(const base::Context& ctx) override;
  common::specification::runtime::frame::Outcome<std::string> LocalHostName(const base::Context& ctx) override;
  // "linux/amd64" or "linux/arm64", as built.
  common::specification::runtime::frame::Outcome<std::string> MachineModel(const base::Context& ctx) override;
  std::string String() const override { return "client"; }

  // Where the host name and the interfaces come from (tests replace them).
  std::function<base::Result<std::string>()> hostname = base::Hostname;
  std::function<base::Result<std::vector<base::Interface>>()> interfaces = base::Interfaces;

 private:
  base::Result<std::vector<std::string>> addresses() const;
};

// The address as lower-case hex pairs joined by ":"; the empty text for an
// empty address and for one of zero bytes only (the loopback link's).
std::string HardwareAddressText(std::string_view raw);

}  // namespace api
