#pragma once
// A server transport driven by bytes alone, for the tests and the fuzzers: everything it reports
// is written down in order, so that the same bytes fed in other pieces can be compared.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/transport.h"

namespace taluvo::testing {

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
  bool forwarded_for(const std::string& ip) override {
    events.push_back("forwarded for " + ip);
    return !refuse_forwarded;
  }
  bool refuse_forwarded = false;  // the address may open no more connections
};

struct Feeding {
  std::vector<std::size_t> pieces = {1 << 20};  // their sizes, in turn, over and over
  std::size_t lines_per_turn = 16;
  bool end = false;      // the peer ends its side after the last byte
  bool goodbye = false;  // and the transport's goodbye is written down last
};

// Feeds `input` as the event loop would: new bytes only once the transport keeps nothing, at
// most so many lines a call, and an upgrade carried on with the next transport.
inline std::vector<std::string> drive(std::unique_ptr<server::Transport> t, std::string_view input,
                                      const Feeding& how) {
  Recorder r;
  auto carry_on = [&] {
    while (r.next) {
      t = std::move(r.next);
      std::string rest = std::move(r.rest);
      if (!rest.empty()) t->take(rest, how.lines_per_turn, r);
    }
    while (t->pending()) t->take({}, how.lines_per_turn, r);
  };
  std::size_t at = 0;
  for (std::size_t i = 0; at < input.size(); ++i) {
    std::size_t n = how.pieces[i % how.pieces.size()];
    t->take(input.substr(at, n), how.lines_per_turn, r);
    at += n;
    carry_on();
  }
  if (how.end) t->ended(r);
  if (how.goodbye) r.events.push_back("goodbye " + t->goodbye());
  return r.events;
}

}  // namespace taluvo::testing
