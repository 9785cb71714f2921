// A small real program for the tests of child programs.
//   quarvel-test-child hello CODE LINGER_MS   writes "hello" and a line end, waits, exits with CODE
//   quarvel-test-child argv FILE ...          writes its whole argument vector to FILE, each
//                                             argument followed by a NUL byte, and exits 0
//   quarvel-test-child line FILE              asks "line? " and reads one line from standard input into FILE
//   quarvel-test-child die                    ends by SIGTERM
//   quarvel-test-child fds FILE               writes the numbers of its open descriptors above 2
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

int main(int argc, char** argv) {
    if (argc >= 4 && strcmp(argv[1], "hello") == 0) {
        fputs("hello\n", stdout);
        fflush(stdout);
        const long linger_ms = strtol(argv[3], nullptr, 10);
        timespec ts{linger_ms / 1000, (linger_ms % 1000) * 1000000};
        nanosleep(&ts, nullptr);
        return atoi(argv[2]);
    }
    if (argc >= 3 && strcmp(argv[1], "argv") == 0) {
        FILE* f = fopen(argv[2], "wb");
        if (f == nullptr) return 100;
        for (int i = 0; i < argc; ++i) fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
        return fclose(f) == 0 ? 0 : 101;
    }
    if (argc >= 3 && strcmp(argv[1], "line") == 0) {
        fputs("line? ", stdout);
        fflush(stdout);
        char line[256] = {};
        if (fgets(line, sizeof line, stdin) == nullptr) return 102;
        FILE* f = fopen(argv[2], "wb");
        if (f == nullptr) return 100;
        fputs(line, f);
        return fclose(f) == 0 ? 0 : 101;
    }
    if (argc >= 2 && strcmp(argv[1], "die") == 0) raise(SIGTERM);
    if (argc >= 3 && strcmp(argv[1], "fds") == 0) {
        char list[1024] = {};
        for (int fd = 3; fd < 1024; ++fd) {
            if (fcntl(fd, F_GETFD) != -1)
                snprintf(list + strlen(list), sizeof list - strlen(list), "%d ", fd);
        }
        FILE* f = fopen(argv[2], "wb");
        if (f == nullptr) return 100;
        fputs(list, f);
        return fclose(f) == 0 ? 0 : 101;
    }
    return 99;
}
