// The program's two integer widths, shared by the program and the platform files beneath it.
#pragma once

#include <cstdint>

typedef std::uint16_t word;
typedef std::uint8_t byte;
