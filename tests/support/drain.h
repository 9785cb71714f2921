// Everything there is to read on a descriptor now (a pipe a program writes to), without waiting.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>

inline std::string drain(int fd) {
    std::string all;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return all;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return all;
        all.append(buffer, static_cast<std::size_t>(n));
    }
}
