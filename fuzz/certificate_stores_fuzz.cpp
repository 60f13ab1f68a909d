// Feeds any input to the certificate stores of the state file: as the
// keeper's PKCS #12 container (it decodes, or fails cleanly; what decodes
// encodes and decodes again to the same key and certificate) and as the key
// store's property list (what restores writes a value that restores to the
// same store).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <string>

#include "authentication/certificate.h"
#include "base/x509/x509.h"
#include "broadcast/broadcast.h"
#include "certificate/certificate.h"
#include "common/plist/unmarshal.h"
#include "platform/platform.h"

namespace {

class noServer : public certificate::HasCertificate {
 public:
  base::Result<certificate::TLSCertificateRef> SelfSignedCertificate(const base::Context&) override {
    return certificate::TLSCertificateRef();
  }
};

base::Logger quiet() {
  return base::Logger(base::NewTextHandler([](std::string_view) { return base::Error(); }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  std::string password = certificate::ContainerPassword();
  if (auto pair = base::x509::DecodePKCS12(bytes, password)) {
    auto encoded = base::x509::EncodePKCS12(pair->Key, pair->Leaf, password);
    if (!encoded) std::abort();
    auto again = base::x509::DecodePKCS12(*encoded, password);
    if (!again || again->Leaf.Raw() != pair->Leaf.Raw() || !again->Key.Public().Equal(pair->Key.Public()))
      std::abort();
  }

  static bool once = [] {
    platform::SetUserDatabase(platform::UserTable({platform::Account{"501", "20", "alice", "Alice", "/"}}));
    return true;
  }();
  (void)once;
  base::reflect::Any value;
  if (common::plist::Unmarshal(std::string_view(reinterpret_cast<const char*>(data), size), value).err) return 0;
  static auto bc = broadcast::NewBroadcastController("fuzz", nullptr, quiet());
  noServer server;
  authentication::Certificate store(*bc, quiet(), server);
  if (store.RestoreFromPropertyList(base::Background(), value)) return 0;
  auto written = store.CreatePropertyList(base::Background());
  if (!written) std::abort();
  authentication::Certificate copy(*bc, quiet(), server);
  if (copy.RestoreFromPropertyList(base::Background(), *written)) std::abort();
  auto rewritten = copy.CreatePropertyList(base::Background());
  using Map = std::map<std::string, std::string>;
  if (!rewritten || *written->As<Map>() != *rewritten->As<Map>()) std::abort();
  return 0;
}
