// SHA-256 (FIPS 180-4) of a byte string, as 64 hexadecimal digits: a programme's fingerprint in
// the run's record. Written here because the machines nozw runs on may lack the kernel's hash
// interface (AF_ALG), and a library would have to be built for every architecture it is.
#pragma once

#include <string>

std::string sha256Hex(const std::string &s);
