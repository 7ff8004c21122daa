// What waits for one client, without a socket: order, partial writes, the newest state for a
// client that lags, and the limit.
#include "server/outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace taluvo::server {
namespace {

// Adds the newline and wraps the text in a shared const string, the form push takes.
std::shared_ptr<const std::string> line(const std::string& text) {
  return std::make_shared<const std::string>(text + "\n");
}

// Joins at most eight pieces, which is enough for every queue built in these tests.
std::string waiting(const Outbox& box) {
  std::string_view pieces[8];
  std::string out;
  std::size_t n = box.pieces(pieces, 8);
  for (std::size_t i = 0; i < n; ++i) out += pieces[i];
  return out;
}

TEST(Outbox, WritesInOrderAcrossPartialWritesAndReportsWholeLines) {
  Outbox box(1000);
  ASSERT_TRUE(box.push(line("ack"), false));
  ASSERT_TRUE(box.push(line("s1"), true));
  ASSERT_TRUE(box.push(line("ev"), false));
  // 10 bytes are waiting: "ack\n" is 4, "s1\n" is 3 and "ev\n" is 3.
  EXPECT_EQ(box.queued(), 10u);
  std::vector<std::string> done;
  auto on = [&](std::string_view l) { done.emplace_back(l); };
  // Two bytes, "ac", go out; no line is finished yet, so nothing is reported and the first piece
  // is shown from "k\n".
  box.written(2, on);
  EXPECT_EQ(waiting(box), "k\ns1\nev\n");
  EXPECT_TRUE(done.empty());
  // Five more bytes: "k\n" finishes ack and "s1\n" finishes s1; each line is reported without its
  // newline.
  box.written(5, on);
  EXPECT_EQ(done, (std::vector<std::string>{"ack", "s1"}));
  EXPECT_EQ(waiting(box), "ev\n");
  box.written(3, on);
  EXPECT_TRUE(box.empty());
  EXPECT_EQ(box.queued(), 0u);
  EXPECT_EQ(done.back(), "ev");

  std::string_view few[2];
  for (int i = 0; i < 5; ++i) box.push(line("x"), false);
  // Five one-line pieces are waiting, but pieces fills only the two slots it is given.
  EXPECT_EQ(box.pieces(few, 2), 2u) << "never more pieces than asked for";
}

TEST(Outbox, ABlockedPeerGetsTheNewestStateInPlaceOfAnUnsentOne) {
  const struct {
    const char* what;
    bool blocked;
    std::size_t written_first;  // bytes of the queue written before the last push
    std::vector<std::pair<std::string, bool>> pushes;
    std::string waiting;
  } cases[] = {
      {"not blocked: every state", false, 0, {{"s1", true}, {"s2", true}}, "s1\ns2\n"},
      {"blocked: the newer state replaces", true, 0, {{"s1", true}, {"s2", true}}, "s2\n"},
      {"blocked: other lines are never replaced",
       true,
       0,
       {{"ev", false}, {"s2", true}},
       "ev\ns2\n"},
      {"blocked: a state half sent is kept", true, 1, {{"s1", true}, {"s2", true}}, "1\ns2\n"},
      {"blocked: a state behind one half sent is replaced",
       true,
       1,
       {{"ev", false}, {"s1", true}, {"s2", true}},
       "v\ns2\n"},
  };
  for (const auto& c : cases) {
    Outbox box(1000);
    box.set_blocked(c.blocked);
    for (std::size_t i = 0; i < c.pushes.size(); ++i) {
      // Just before the last push, written_first bytes of the front of the queue are sent, which
      // sets up a half-sent piece; with 0 nothing moves.
      if (i + 1 == c.pushes.size()) box.written(c.written_first, [](std::string_view) {});
      box.push(line(c.pushes[i].first), c.pushes[i].second);
    }
    EXPECT_EQ(waiting(box), c.waiting) << c.what;
    std::size_t unsent = c.waiting.size();
    // queued still counts the sent part of a half-sent piece: for "1\ns2\n" that is 5 unsent bytes
    // plus 1 sent, so 6.
    EXPECT_EQ(box.queued(), unsent + c.written_first) << c.what;
  }
}

TEST(Outbox, FramingGoesOutButOnlyTheLineIsReported) {
  Outbox box(1000);
  auto framed = [](const std::string& head, const std::string& text) {
    return std::make_shared<const std::string>(head + text + "\n");
  };
  // The third argument is the number of leading framing bytes; once the piece is done, only the
  // text after them, without the newline, is reported.
  box.push(framed("HH", "ack"), false, 2);
  box.push(std::make_shared<const std::string>("PONG"), false, 4);  // all framing
  box.set_blocked(true);
  box.push(framed("H", "s1"), true, 1);
  // s2 takes s1's place in the queue, and its framing length of 3 replaces s1's 1.
  box.push(framed("HHH", "s2"), true, 3);  // replaces s1, framing and all
  EXPECT_EQ(waiting(box), "HHack\nPONGHHHs2\n");
  std::vector<std::string> done;
  auto on = [&](std::string_view l) { done.emplace_back(l); };
  box.written(1, on);
  // After 1 byte, "HHack\n" is partly sent; the next 5 bytes finish its 6 bytes, which puts the
  // queue on a piece boundary.
  EXPECT_TRUE(box.mid_piece());
  box.written(5, on);
  EXPECT_FALSE(box.mid_piece());
  // 10 bytes are "PONG" (4, all framing, so nothing is reported) and "HHHs2\n" (6), which reports
  // "s2".
  box.written(10, on);
  EXPECT_EQ(done, (std::vector<std::string>{"ack", "s2"}));
  EXPECT_TRUE(box.empty());
}

TEST(Outbox, MoreThanTheLimitWaitingSaysTheClientIsNotReading) {
  Outbox box(10);
  // "123456789\n" is 10 bytes, equal to the limit, and is accepted; one more "\n" would make 11,
  // so push returns false.
  EXPECT_TRUE(box.push(line("123456789"), false));  // exactly the limit
  EXPECT_FALSE(box.push(line(""), false));
  Outbox lagging(10);
  lagging.set_blocked(true);
  EXPECT_TRUE(lagging.push(line("12345678"), true));
  // Each state is 9 bytes; because the second replaces the first, 9 bytes are waiting, not 18.
  EXPECT_TRUE(lagging.push(line("87654321"), true)) << "a replaced state does not count twice";
}

TEST(Outbox, EachPieceCostsItsBytesAndAFixedShare) {
  // The second argument is the fixed share that each piece adds to cost.
  Outbox box(1000, 100);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(box.push(line("x"), false));
  EXPECT_EQ(box.queued(), 18u);
  // Nine pieces of 2 bytes each make queued 18, and cost is 18 + 9 × 100 = 918.
  EXPECT_EQ(box.cost(), 918u);
  // A tenth piece would bring cost to 20 + 10 × 100 = 1020, which is more than 1000.
  EXPECT_FALSE(box.push(line("x"), false)) << "ten tiny lines hold more than their bytes";
}

TEST(Outbox, OnlyTheNewestPongWaits) {
  auto pong = [](const std::string& payload) {
    return std::make_shared<const std::string>("P" + payload);
  };
  Outbox box(1000, 100);
  box.push(line("ack"), false);
  // Each new pong takes the place of the one still waiting, so only one is ever queued.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(box.push_pong(pong(std::to_string(i))));
  EXPECT_EQ(waiting(box), "ack\nP999") << "a thousand pings, one answer";
  box.push(line("s1"), true);
  box.push_pong(pong("a"));
  // "Pa" takes the earlier pong's slot, ahead of s1 even though s1 was pushed before it.
  EXPECT_EQ(waiting(box), "ack\nPas1\n") << "in the place of the one before";
  std::vector<std::string> done;
  box.written(5, [&](std::string_view l) { done.emplace_back(l); });
  // Five bytes send "ack\n" and the "P" of "Pa", which leaves that pong partly sent.
  EXPECT_TRUE(box.mid_piece());
  box.push_pong(pong("b"));
  // A partly sent pong cannot be replaced, so "Pb" is queued at the end, behind s1.
  EXPECT_EQ(waiting(box), "as1\nPb") << "one half sent stays whole; the next waits behind";
  box.written(100, [&](std::string_view l) { done.emplace_back(l); });
  EXPECT_EQ(done, (std::vector<std::string>{"ack", "s1"})) << "pongs are never lines";
  box.push_pong(pong("c"));
  EXPECT_EQ(waiting(box), "Pc");
  // The one pong left costs its 2 bytes plus the fixed 100.
  EXPECT_EQ(box.cost(), 102u);
}

}  // namespace
}  // namespace taluvo::server
