/*
 * Carries out the listen operations over two services: servers_ holds the sockets and sources_ the
 * event sources. ApplySocket and ApplySource first turn their arguments into the plain lists and
 * records the services take, so an argument that fails to convert ends the call before the service
 * sees it. The remaining changes pass straight through with the service's error, except
 * SetSourceOptions, which touches neither. The lists go out through detail::Collect, and the
 * source options as a copy.
 */
#include "api/listen.h"

#include <utility>
#include <vector>

#include "api/collection.h"
#include "common/specification/runtime/core/iterator.h"
#include "internal/copies/copies.h"
#include "specification/inmemory/records.h"

namespace api {

namespace rt = ::common::specification::runtime;
namespace frame = ::common::specification::runtime::frame;

namespace {

// The collection's elements in order; none gives an empty list.
template <class T>
base::Result<std::vector<T>> listOf(const base::Context& ctx, rt::Iterator* it) {
  std::vector<T> list;
  if (it == nullptr) return list;
  // An error from the walk leaves through the macro, so a caller gets either the complete list or
  // the error, not the elements gathered so far.
  QK_RETURN_IF_ERROR(rt::WalkIterator<T>(ctx, *it, [&](T v) {
    list.push_back(std::move(v));
    return base::Error();
  }));
  return list;
}

}  // namespace

base::Error Listen::ApplySocket(const base::Context&, const specification::UniqueID& uniqueID,
                                const std::optional<std::string>& interface,
                                const std::optional<specification::Port>& port,
                                const specification::ProtocolFamily& protocolFamily,
                                std::shared_ptr<specification::SSL> ssl,
                                std::shared_ptr<rt::Iterator> bonjourDomains, std::shared_ptr<rt::Iterator> options) {
  // The walks need no context of the request's: the collections are the
  // request's own lists.
  const base::Context background = base::Background();
  // Both lists are read to the end before SetNetwork runs, so a walk that fails leaves the sockets
  // as they were. If both would fail, the error of the domains is the one given.
  auto domains = listOf<std::string>(background, bonjourDomains.get());
  if (!domains) return domains.error();
  auto socketOptions = listOf<specification::SocketOptions>(background, options.get());
  if (!socketOptions) return socketOptions.error();
  // The listener's requests run under this context long after this
  // request has ended.
  return servers_->SetNetwork(base::Background(), uniqueID, protocolFamily, interface, port, std::nullopt, ssl,
                              std::move(*domains), std::move(*socketOptions));
}

base::Error Listen::ApplySource(const base::Context& ctx, const specification::UniqueID& uniqueID,
                                const specification::URL& url, const std::optional<std::string>& notes,
                                std::shared_ptr<specification::URLOptions> options,
                                const std::optional<int64_t>& position) {
  auto converted = internal::InMemoryURLOptions(options);
  if (!converted) return converted.error();
  return sources_->Set(ctx, uniqueID.value, url.value, notes, *converted, position);
}

base::Error Listen::FetchSource(const base::Context& ctx, const specification::UniqueID& uniqueID) {
  return sources_->FetchSource(ctx, uniqueID.value);
}

base::Error Listen::RemoveSocket(const base::Context& ctx, const specification::UniqueID& uniqueID) {
  return servers_->Remove(ctx, uniqueID);
}

base::Error Listen::RemoveSource(const base::Context& ctx, const specification::UniqueID& uniqueID) {
  return sources_->Remove(ctx, uniqueID.value);
}

// Neither argument is read, so null options succeed too.
base::Error Listen::SetSourceOptions(const base::Context&, std::shared_ptr<specification::URLOptions>) { return {}; }

frame::Collected Listen::Sockets(const base::Context& ctx) { return detail::Collect(servers_->Sockets(ctx)); }

// The caller gets a record of its own, so what it changes there does not reach the options that
// sources_ holds.
frame::Lent<specification::URLOptions> Listen::SourceOptions(const base::Context&) {
  auto copy = std::make_shared<specification::inmemory::URLOptions>();
  // Options that do not encode have nothing to copy: the fresh record stands.
  (void)internal::deepCopy(*copy, sources_->URLOptions());
  return {copy, nullptr, {}};
}

frame::Collected Listen::Sources(const base::Context&) { return detail::Collect(sources_->SourceList()); }

}  // namespace api
