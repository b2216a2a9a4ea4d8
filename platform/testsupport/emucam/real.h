// The functions the emulator interposes, as the next library (the sanitizer
// runtime or the C library) implements them. The emulator's own calls go
// through these so they never come back into it.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

namespace zel::emucam {

void* RealMmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int RealMunmap(void* addr, size_t length);
int RealClose(int fd);
int RealPoll(struct pollfd* fds, nfds_t count, int timeout_ms);

}  // namespace zel::emucam
