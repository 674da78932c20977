// The two host calls the module uses to reach its input and output.
#pragma once

#include "runner/module_abi.h"

// The shared procedure of host_read and host_write on one stream. Every argument is tested,
// in a fixed order, and a problem comes back as a negative POSIX error number with the stream
// unchanged. host_read may transfer fewer bytes than asked; host_write all or nothing.
int64_t host_stream_transfer(HostStream& stream, int64_t expected_fd, bool is_write, int64_t fd,
                             uint8_t* buf, int64_t buflen, int64_t off, int64_t n);
