// The admission rules without sockets: address keys, counts that halve over time, and which
// connection makes room for a newcomer.
#include "server/admission.h"

#include <gtest/gtest.h>

namespace taluvo::server {
namespace {

TEST(AddressKey, IPv4AsIsIPv6ByItsNetwork) {
  const struct {
    const char* peer;
    const char* key;
  } cases[] = {
      {"127.0.0.2", "127.0.0.2"},
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"no address", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(address_key(c.peer), c.key) << c.peer;
}

TEST(AddressBook, CountsHalveEveryWindowAndAreReadAsOfNow) {
  const struct {
    const char* what;
    std::vector<std::int64_t> opened_at;
    std::int64_t read_at;
    std::uint32_t recent;
  } cases[] = {
      {"never seen", {}, 0, 0},
      {"one now", {0}, 0, 1},
      {"one, a window later", {0}, 10'000, 0},
      {"two, read 45 s later without a new connection", {0, 0}, 45'000, 0},
      {"four, one window later", {0, 1, 2, 3}, 10'003, 2},
      {"four, two windows later", {0, 1, 2, 3}, 20'003, 1},
      {"eight within a window", {0, 1'000, 2'000, 3'000, 4'000, 5'000, 6'000, 7'000}, 9'999, 8},
      {"a burst, then one much later", {0, 0, 0, 0, 400'000}, 400'000, 1},
      {"far in the future", {0, 0, 0}, 1'000'000'000, 0},
  };
  for (const auto& c : cases) {
    AddressBook book(10'000);
    for (std::int64_t t : c.opened_at) book.opened("a", t);
    EXPECT_EQ(book.recent("a", c.read_at), c.recent) << c.what;
    EXPECT_EQ(book.recent("b", c.read_at), 0u) << c.what;
  }
}

TEST(AddressBook, OpenConnectionsAreCountedAndIdleAddressesForgotten) {
  AddressBook book;
  book.opened("a", 0);
  book.add_open("a");
  book.add_open("a");
  book.opened("b", 0);
  book.add_open("b");
  book.remove_open("b");
  book.remove_open("b");  // never below zero
  EXPECT_EQ(book.open("a"), 2u);
  EXPECT_EQ(book.open("b"), 0u);
  book.forget_idle(5);  // few enough to keep
  EXPECT_EQ(book.size(), 2u);
  book.forget_idle(1);
  EXPECT_EQ(book.size(), 1u);
  EXPECT_EQ(book.recent("a", 0), 1u);
  EXPECT_EQ(book.recent("b", 0), 0u);
}

TEST(ChooseRoom, SilentConnectionsGoFirstAndWatchersOnlyForQuieterAddresses) {
  constexpr std::int64_t kNow = 10'000, kGrace = 1'500;
  auto silent = [](std::uint64_t id, std::uint32_t recent, std::int64_t since) {
    return Candidate{id, recent, false, since};
  };
  auto watcher = [](std::uint64_t id, std::uint32_t recent) {
    return Candidate{id, recent, true, 0};
  };
  const struct {
    const char* what;
    std::vector<Candidate> candidates;
    std::uint32_t newcomer;
    std::optional<std::uint64_t> victim;
  } cases[] = {
      {"nobody to close", {}, 1, std::nullopt},
      {"a silent stranger makes room for a returning address",
       {silent(1, 1, 0), silent(2, 1, 0)},
       2,
       1},
      {"past the grace goes before within it, whatever the address",
       {silent(1, 9, kNow - 100), silent(2, 1, kNow - kGrace)},
       1,
       2},
      {"past the grace goes before a watcher from a busy address",
       {watcher(1, 50), silent(2, 1, 0)},
       1,
       2},
      {"past the grace, the busiest address first", {silent(1, 1, 0), silent(2, 3, 0)}, 1, 2},
      {"among equals, the oldest", {silent(5, 2, 0), silent(3, 2, 0), silent(4, 2, 0)}, 9, 3},
      {"within the grace still makes room for anyone", {silent(1, 1, kNow), watcher(2, 9)}, 5, 1},
      {"within the grace, the oldest whatever its address",
       {silent(1, 1, kNow - 20), silent(2, 30, kNow - 10)},
       1,
       1},
      {"a watcher from a busier address makes room", {watcher(1, 1), watcher(2, 4)}, 2, 2},
      {"a watcher from an address as busy stays", {watcher(1, 2)}, 2, std::nullopt},
      {"a watcher from a quieter address stays", {watcher(1, 1)}, 3, std::nullopt},
      {"a watcher whose count decayed to nothing stays", {watcher(1, 0)}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_room(c.candidates, c.newcomer, kNow, kGrace), c.victim) << c.what;
  }
}

}  // namespace
}  // namespace taluvo::server
