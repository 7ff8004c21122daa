// Accepting, with admission: who gets in when strangers may be many, and who makes room.
#include <stdexcept>

#include "server/line_log.h"
#include "server/loop.h"

namespace taluvo::server {
namespace {

constexpr int kAcceptsPerTurn = 64;
// The kernel's share of what waits for one client (it doubles this): plenty for a game's lines,
// and a peer that stops reading holds this much, not the megabytes autotuning would give it.
constexpr int kSendBuffer = 64 * 1024;

}  // namespace

std::size_t EventLoop::listen(const std::string& host, int port, std::string what,
                              MakeTransport make, bool stays) {
  Listener l;
  l.stays = stays;
  l.socket = sys::listen_on(host, port, l.address);
  l.what = std::move(what);
  l.make = std::move(make);
  std::size_t index = listeners_.size();
  if (!poller_.add(l.socket, kFirstListenerKey + index, true, false)) {
    sys::close_socket(l.socket);
    throw std::runtime_error("event loop: cannot watch a listening socket");
  }
  listeners_.push_back(std::move(l));
  return index;
}

void EventLoop::admit(const Listener& from, sys::Socket socket, const sys::Peer& peer) {
  peers_.forget_idle(2 * options_.max_connections + 1024);
  std::unique_ptr<Transport> transport = from.make(peer);
  // Behind a trusted proxy the address is the client's, learnt from the request: it counts
  // from then on, not the proxy's.
  std::string key = transport->awaits_address() ? std::string() : peer.key;
  std::uint32_t recent = key.empty() ? 0 : peers_.opened(key, now_);
  if (!key.empty() && peers_.open(key) >= options_.max_connections_per_address) {
    ++metrics_.refused_per_address;
    log_.note(0, "refused " + peer.text + ": too many connections from this address");
    return sys::close_socket(socket);
  }
  if (conns_.size() >= options_.max_connections) {
    Connection* victim = make_room(recent);
    if (!victim) {
      ++metrics_.refused_full;
      log_.note(0, "refused " + peer.text + ": the server is full");
      return sys::close_socket(socket);
    }
    if (!victim->closing) log_.note(victim->id, "closed to make room for " + peer.text);
    victim->closing = true;
    finish_close(victim->id);
  }
  sys::tune(socket, kSendBuffer);
  ConnId id = next_id_++;
  if (!poller_.add(socket, id, true, false)) return sys::close_socket(socket);
  auto owned = std::make_unique<Connection>(id, socket, key, std::move(transport), limits_, now_);
  Connection& c = *owned;
  c.accepted_turn = turn_;
  if (!key.empty()) peers_.add_open(key);
  unheard_.insert(id);
  conns_.emplace(id, std::move(owned));
  log_.note(id, "connected from " + peer.text + from.what);
  if (c.transport->joins_game()) join(c);
  schedule(c);
}

// The connection to close for a newcomer whose address counts `recent`, if any. Seated
// players are never chosen, nor connections whose bytes this turn has not read yet, so a
// burst cannot push out a hello that has already arrived.
Connection* EventLoop::make_room(std::uint32_t recent) {
  std::vector<Candidate> candidates;
  for (auto& [id, c] : conns_) {
    if (c->closing || c->accepted_turn == turn_ || table_.seated(id)) continue;
    candidates.push_back({id, peers_.recent(c->key, now_), c->greeted, c->since_ms});
  }
  std::optional<ConnId> victim = choose_room(candidates, recent, now_, options_.hello_grace_ms);
  return victim ? find(*victim) : nullptr;
}

bool EventLoop::forwarded_for(Connection& c, const std::string& ip) {
  std::string key = address_key(ip);
  log_.note(c.id, "forwarded for " + ip);
  peers_.opened(key, now_);
  if (peers_.open(key) >= options_.max_connections_per_address) {
    ++metrics_.refused_per_address;
    begin_close(c, "refused " + ip + ": too many connections from this address");
    return false;
  }
  peers_.add_open(key);
  c.key = std::move(key);
  return true;
}

void EventLoop::accept_some(const Listener& listener) {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    // Full, and every connection yet to say hello came this turn: the rest wait in the queue
    // until those have been read, rather than being refused for want of anyone to close.
    if (conns_.size() >= options_.max_connections && !unheard_.empty() &&
        find(*unheard_.begin())->accepted_turn == turn_) {
      return;
    }
    sys::Socket socket = sys::kNoSocket;
    sys::Peer peer;
    switch (sys::accept_one(listener.socket, socket, peer)) {
      case sys::Accept::Accepted:
        admit(listener, socket, peer);
        break;
      case sys::Accept::Retry:
        break;
      case sys::Accept::OutOfDescriptors:
        if (reserve_ == sys::kNoSocket) return;
        sys::shed_one(listener.socket, reserve_);
        ++metrics_.refused_descriptors;
        log_.note(0, "refused a connection: out of descriptors");
        break;
      case sys::Accept::Empty:
        return;
    }
  }
}

}  // namespace taluvo::server
