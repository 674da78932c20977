#include "cli/png_output.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "cli/exit_codes.h"

namespace {

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Temporary files in flight, for the signal handler. A slot is 0 (free), 2 (being filled)
// or 1 (holds a path to remove).
constexpr int TEMP_SLOTS = 512;
struct TempSlot {
    std::atomic<int> state{0};
    char path[4096];
};
TempSlot temp_slots[TEMP_SLOTS];

int register_temporary(const std::string& path) {
    if (path.size() >= sizeof temp_slots[0].path) return -1;
    for (int i = 0; i < TEMP_SLOTS; ++i) {
        int expected = 0;
        if (temp_slots[i].state.compare_exchange_strong(expected, 2)) {
            std::memcpy(temp_slots[i].path, path.c_str(), path.size() + 1);
            temp_slots[i].state.store(1);
            return i;
        }
    }
    return -1;
}
void release_temporary(int slot) {
    if (slot >= 0) temp_slots[slot].state.store(0);
}

// A staging folder in flight: its files and then itself are removed on a fatal signal. The
// handler first renames it to `removing_path` (its name with a suffix, made beforehand): other
// threads go on staging frames while the handler runs, and they reach the folder by its name,
// so after the rename none of them can add a file to it, and emptying it cannot be outrun.
std::atomic<int> staging_state{0};
char staging_path[4096];
constexpr char REMOVING_SUFFIX[] = ".removing";
char removing_path[sizeof staging_path + sizeof REMOVING_SUFFIX];

// Empties and removes a folder with system calls only (safe in a signal handler).
void remove_folder(const char* path) {
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char buf[8192];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            struct Entry {
                uint64_t ino;
                int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* e = reinterpret_cast<const Entry*>(buf + at);
            if (std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0) unlinkat(dir, e->name, 0);
            at += e->reclen;
        }
    }
    close(dir);
    rmdir(path);
}

void remove_staging_folder() { remove_folder(rename(staging_path, removing_path) == 0 ? removing_path : staging_path); }

void on_fatal_signal(int sig) {
    for (auto& slot : temp_slots)
        if (slot.state.load() == 1) unlink(slot.path);
    if (staging_state.load() == 1) remove_staging_folder();
    signal(sig, SIG_DFL);
    raise(sig);
}

mode_t file_mode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(022);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

std::vector<uint8_t> encode_png(const uint8_t* rgba, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        throw Failure(ex::SOFTWARE, "internal", "libpng could not start");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw Failure(ex::SOFTWARE, "internal", "libpng could not encode the picture");
    }
    png_set_write_fn(png, &out, append_to_vector, nullptr);
    // Fast settings: the pictures are previews and test material, not archives.
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, rgba + size_t{4} * width * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (path == "-") {
        if (!write_all(1, bytes.data(), bytes.size()))
            throw Failure(ex::IOERR, "cannot write", std::string("cannot write standard output: ") + strerror(errno));
        return;
    }
    // An existing device, pipe or socket is written into as it is: replacing it with a
    // regular file would be a surprise (and, for a device, harmful).
    struct stat existing {};
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode))
            throw Failure(ex::CANTCREAT, "cannot write", "cannot create " + path + ": it is a folder");
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) throw Failure(ex::CANTCREAT, "cannot write", "cannot open " + path + ": " + strerror(errno));
        const bool written = write_all(fd, bytes.data(), bytes.size());
        const int err = errno;
        if (close(fd) != 0 || !written)
            throw Failure(ex::IOERR, "cannot write", "cannot write " + path + ": " + strerror(written ? errno : err));
        return;
    }
    // Through a symbolic link to the file it names, which is then the one replaced.
    std::string target = path;
    if (exists) {
        if (char* resolved = realpath(path.c_str(), nullptr)) {
            target = resolved;
            free(resolved);
        }
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "." + base + ".partial-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw Failure(ex::CANTCREAT, "cannot write", "cannot create " + path + ": " + strerror(errno));
    const int slot = register_temporary(temp);
    const auto fail = [&](int status, const std::string& what, int err) {
        unlink(temp.c_str());
        release_temporary(slot);
        throw Failure(status, "cannot write", what + path + ": " + strerror(err));
    };
    // A replaced file keeps its permissions; a new one gets the usual 0666 less the umask.
    if (fchmod(fd, exists ? (existing.st_mode & 07777) : file_mode()) != 0) {
        const int err = errno;
        close(fd);
        fail(ex::CANTCREAT, "cannot create ", err);
    }
    if (!write_all(fd, bytes.data(), bytes.size())) {
        const int err = errno;
        close(fd);
        fail(ex::IOERR, "cannot write ", err);
    }
    if (close(fd) != 0) fail(ex::IOERR, "cannot write ", errno);
    if (rename(temp.c_str(), target.c_str()) != 0) fail(ex::CANTCREAT, "cannot create ", errno);
    release_temporary(slot);
}

void make_folder(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string prefix = path.substr(0, at);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            throw Failure(ex::CANTCREAT, "cannot write", "cannot create the folder " + prefix + ": " + strerror(errno));
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Failure(ex::CANTCREAT, "cannot write", "cannot create the folder " + path + ": it exists and is not a folder");
}

void set_staging_folder(const std::string& path) {
    staging_state.store(0);
    if (path.empty() || path.size() >= sizeof staging_path) return;
    std::memcpy(staging_path, path.c_str(), path.size() + 1);
    std::memcpy(removing_path, path.c_str(), path.size());
    std::memcpy(removing_path + path.size(), REMOVING_SUFFIX, sizeof REMOVING_SUFFIX);
    staging_state.store(1);
}

void remove_temporaries_on_signals() {
    file_mode();  // computed once here, outside any thread
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, on_fatal_signal);
}
