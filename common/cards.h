#pragma once
#include <cstdint>

namespace taluvo {

// Penalty points printed on a card face: 55 gives 7, other multiples of 11 give 5, multiples
// of 10 give 3, of 5 give 2, anything else 1. The first rule that holds decides.
int bull_heads(std::int64_t card);

}  // namespace taluvo
