// Writing a whole buffer to a descriptor, through short writes and interrupted calls.
#pragma once

#include <cstddef>

// False with errno set where a write fails.
bool writeAll(int fd, const char *p, std::size_t n);
