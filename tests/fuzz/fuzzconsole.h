// The console for the fuzz harnesses: every text the program writes is collected in
// sFuzzOut, its diagnostics dropped.
#pragma once

#include <string>

extern std::string sFuzzOut;
