#pragma once
#include <string>

namespace taluvo::server {

// 128 bits from the system's random source, as 32 lowercase hex digits.
std::string random_token();

// 64 bits from the system's random source, for a seed nobody chose.
unsigned long long random_seed();

}  // namespace taluvo::server
