// The connection slots at the caps: a handshake's until its principal is
// known (at their cap the oldest goes), then a served one shared among the
// principals (at the cap the largest holder's gives way), and the room made
// when the process is out of descriptors.
#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http/share.h"
#include "network/http/connection_internal.h"

namespace network::http {

void Server::Impl::Enlist(const std::shared_ptr<Connection>& c) {
  c->at = conns.insert(conns.end(), c);
  c->listed = true;
}

std::shared_ptr<Server::Impl::Connection> Server::Impl::StartHandshake(Connection& c) {
  std::shared_ptr<Connection> victim;
  const int cap = opts.max_handshakes > 0 ? opts.max_handshakes : opts.max_conns / 4;
  if (cap > 0 && static_cast<int>(handshakes.size()) >= cap) victim = DropHandshake().shared_from_this();
  c.handshake_at = handshakes.insert(handshakes.end(), &c);
  c.handshaking = true;
  return victim;
}

Server::Impl::Connection& Server::Impl::DropHandshake() {
  // The oldest whose hello has not come whole; when every one's has, the
  // oldest. A handshake past its hello has cost the key exchange and the
  // signature already and is a round trip from done: a flood of partial
  // hellos closes none of those (it would close a real client's between
  // its hello and its last message).
  auto it = std::find_if(handshakes.begin(), handshakes.end(), [](const Connection* o) { return !o->hello; });
  if (it == handshakes.end()) it = handshakes.begin();
  Connection& oldest = **it;
  handshakes.erase(it);
  oldest.handshaking = false;
  oldest.gave_way = true;
  return oldest;
}

void Server::Impl::TakeBack(Connection& o) {
  ReleaseSlots(o);
  o.gave_way = true;
  // Its own thread ends it once its socket says so.
  o.Hangup();
}

Server::Impl::Connection* Server::Impl::GivingWay(std::string_view principal, const Connection* c) {
  // Of the principal's connections that nothing running holds, the oldest
  // that owes bytes of a request or has sent none (conns is in the order of
  // their accepts), else the least recently used idle one.
  Connection* lru = nullptr;
  for (const auto& o : conns) {
    if (o.get() == c || !o->holds_slot || o->gave_way || o->slot_key != principal) continue;
    if (!o->proven) return o.get();
    if (o->state == ConnState::kIdle && (lru == nullptr || o->idle_since < lru->idle_since)) lru = o.get();
  }
  return lru;
}

bool Server::Impl::TakeSlot(Connection& c) {
  c.slot_key = c.turn_key;
  auto v = slots->Seek(c.slot_key, 1, [&](const std::string& from) {
    Connection* o = GivingWay(from, &c);
    if (o == nullptr) return false;
    TakeBack(*o);
    return true;
  });
  if (v.kind != base::http::Shares::kAdmit) return false;
  c.holds_slot = true;
  slots->Add(c.slot_key);
  return true;
}

void Server::Impl::Shed() {
  // One at a time: the accept waits for its descriptor.
  if (auto last = shed.lock(); last && !last->finished && last->Open()) return;
  // The principal holding most gives up what it would at the cap; when all
  // of its connections run requests, the next; when none may, the oldest
  // handshake (whose hello has not come whole first), as at their cap.
  std::map<std::string_view, int64_t> held;
  for (const auto& o : conns) {
    if (o->holds_slot && !o->gave_way) ++held[o->slot_key];
  }
  std::vector<std::pair<int64_t, std::string_view>> order;
  for (const auto& [key, n] : held) order.emplace_back(n, key);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [n, key] : order) {
    if (Connection* o = GivingWay(key, nullptr)) {
      TakeBack(*o);
      shed = o->weak_from_this();
      return;
    }
  }
  if (handshakes.empty()) return;
  Connection& oldest = DropHandshake();
  oldest.Hangup();
  shed = oldest.weak_from_this();
}

void Server::Impl::ReleaseSlots(Connection& c) {
  if (c.handshaking) {
    handshakes.erase(c.handshake_at);
    c.handshaking = false;
  }
  if (!c.holds_slot) return;
  c.holds_slot = false;
  slots->Remove(c.slot_key);
}

bool Server::Impl::Connection::Admit() {
  std::lock_guard lock(srv.mu);
  if (handshaking) {
    srv.handshakes.erase(handshake_at);
    handshaking = false;
  }
  // Its handshake slot went to a newer one meanwhile.
  if (gave_way) return false;
  return srv.TakeSlot(*this);
}

}  // namespace network::http
