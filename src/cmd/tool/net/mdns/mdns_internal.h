// What a browse learns from the answers it hears: the instances of its
// service and the addresses of their hosts. Any sender on the link can
// announce names, so both maps are bounded (MaxKnown each): a newcomer past
// the bound is dropped and counted, at debug, and one host keeps at most
// kMaxAddresses of each family.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/net.h"
#include "base/setting.h"

struct ldns_struct_rr;

namespace cmd::tool::net::mdns {

inline constexpr int kDefaultMaxKnown = 1024;
// Most instances, and most hosts, one browse keeps.
extern base::Setting<int> MaxKnown;

namespace detail {

using steady = std::chrono::steady_clock;

inline constexpr size_t kMaxAddresses = 16;

// What the browser knows of one instance.
struct instance {
  std::string name;
  std::string host;  // lower-cased key into hosts; empty until its SRV
  std::string hostName;
  int port = 0;
  bool delivered = false;
  steady::time_point asked{};
};

struct addresses {
  std::vector<base::IP> v4, v6;
  steady::time_point asked{};
};

class directory {
 public:
  // serviceName: lower case, fully qualified ("_qk._tcp.local.").
  explicit directory(std::string serviceName) : serviceName_(std::move(serviceName)) {}

  // Learns from one received message; what is no answer is ignored.
  void handle(std::span<const uint8_t> data);

  std::map<std::string, instance> instances;  // by lower-cased name
  std::map<std::string, addresses> hosts;     // by lower-cased host name
  size_t dropped = 0;                         // newcomers refused for want of room

 private:
  void record(const ldns_struct_rr* rr);
  bool room(std::string_view what, const std::string& name, size_t size);

  std::string serviceName_;
};

}  // namespace detail
}  // namespace cmd::tool::net::mdns
