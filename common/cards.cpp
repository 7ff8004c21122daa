#include "common/cards.h"

namespace taluvo {

int bull_heads(std::int64_t card) {
  if (card == 55) return 7;
  if (card % 11 == 0) return 5;
  if (card % 10 == 0) return 3;
  if (card % 5 == 0) return 2;
  return 1;
}

}  // namespace taluvo
