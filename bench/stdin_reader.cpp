// A floor of a one-request process: a static program (C library included) that reads its
// standard input to the end and exits 0. bench/whole_process.py times a 1 x 1 request beside
// it and beside stdin_reader_nolibc.
#include <unistd.h>

int main() {
    static char buffer[65536];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
