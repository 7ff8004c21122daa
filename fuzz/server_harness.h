#pragma once
// The server's transports driven by bytes alone: everything a transport reports is written down
// in order, so that the same bytes fed in other pieces can be compared with it.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/transport.h"

namespace taluvo::fuzz {

struct Recorder final : server::TransportSink {
  std::vector<std::string> events;
  std::unique_ptr<server::Transport> next;
  std::string rest;

  void line(std::string_view l) override { events.push_back("line " + std::string(l)); }
  void note(std::string_view t) override { events.push_back("note " + std::string(t)); }
  void send(std::shared_ptr<const std::string> b) override { events.push_back("send " + *b); }
  void pong(std::shared_ptr<const std::string> f, std::size_t n) override {
    events.push_back("pong " + std::to_string(n) + " " + *f);
  }
  void close(std::string_view why) override { events.push_back("close " + std::string(why)); }
  void close_when_sent() override { events.push_back("close when sent"); }
  void upgrade(std::unique_ptr<server::Transport> n, std::string_view r) override {
    events.push_back("upgrade");
    next = std::move(n);
    rest = r;
  }
};

// Feeds `input` as the event loop would, in pieces whose sizes cycle through `pieces`: new
// bytes only once the transport keeps nothing, an upgrade carried on with the next transport.
// Returns what was reported, and the goodbye of the transport it ended with.
inline std::vector<std::string> drive(std::unique_ptr<server::Transport> t, std::string_view input,
                                      const std::vector<std::size_t>& pieces,
                                      std::size_t lines_per_turn) {
  Recorder r;
  std::size_t at = 0;
  for (std::size_t i = 0; at < input.size(); ++i) {
    std::size_t n = pieces[i % pieces.size()];
    t->take(input.substr(at, n), lines_per_turn, r);
    at += n;
    while (r.next) {
      t = std::move(r.next);
      std::string rest = std::move(r.rest);
      if (!rest.empty()) t->take(rest, lines_per_turn, r);
    }
    while (t->pending()) t->take({}, lines_per_turn, r);
  }
  t->ended(r);
  r.events.push_back("goodbye " + t->goodbye());
  return r.events;
}

// Pings come in bursts whose edges depend on the pieces, and each burst gets one answer: the
// story to compare counts them and keeps the newest answer, at the end.
inline std::vector<std::string> pongs_summed(std::vector<std::string> events) {
  std::size_t pings = 0;
  std::string newest;
  std::vector<std::string> out;
  for (std::string& e : events) {
    if (e.rfind("pong ", 0) != 0) {
      out.push_back(std::move(e));
      continue;
    }
    std::size_t space = e.find(' ', 5);
    pings += std::stoul(e.substr(5, space - 5));
    newest = e.substr(space + 1);
  }
  if (pings > 0) out.push_back("pings " + std::to_string(pings) + " answered " + newest);
  return out;
}

// The input whole, a byte at a time, and in pieces whose sizes come from the input itself: each
// must tell the same story.
template <typename Make>
std::vector<std::string> same_in_every_split(std::string_view input, Make make) {
  auto drive = [&](const std::vector<std::size_t>& pieces, std::size_t lines_per_turn) {
    return pongs_summed(fuzz::drive(make(), input, pieces, lines_per_turn));
  };
  std::vector<std::string> whole = drive({input.size() + 1}, 16);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < input.size() && sizes.size() < 8; i += 7) {
    sizes.push_back(static_cast<unsigned char>(input[i]) % 13 + 1);
  }
  if (sizes.empty()) sizes.push_back(1);
  if (drive({1}, 1) != whole || drive(sizes, 3) != whole) {
    std::abort();
  }
  return whole;
}

}  // namespace taluvo::fuzz
