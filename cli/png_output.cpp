#include "cli/png_output.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "cli/exit_codes.h"
#include "cli/interrupts.h"

namespace {

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The mode of a new file, 0666 less the umask: read once before main, while no other thread
// can create a file during the moment the umask is changed to read it.
const mode_t NEW_FILE_MODE = [] {
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}();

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
    // Fast settings: the pictures are previews and test material, not archives. One filter,
    // Up, for every row: libpng's default tries all five on each row and spends more time
    // choosing than zlib spends compressing; on rendered, photo-like and sprite frames alike,
    // Up alone gives files within a few per cent of that choice (often smaller) in half the time.
    png_set_compression_level(png, 3);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, rgba + size_t{4} * width * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                           const std::function<void()>& committed) {
    const auto commit = [&] {
        if (committed) {
            const auto lock = lock_outputs();
            committed();
        }
    };
    if (path == "-") {
        if (!write_all(1, bytes.data(), bytes.size()))
            throw Failure(ex::IOERR, "cannot write", std::string("cannot write standard output: ") + strerror(errno));
        commit();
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
        commit();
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
    // The temporary's name is short and fixed in length, so that it fits wherever the final
    // name does; in the same folder, so that the rename is atomic.
    const size_t slash = target.rfind('/');
    std::string temp = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + TEMPORARY_PREFIX + "XXXXXX";
    int fd = -1;
    {
        // Created and recorded under the outputs' lock, so that an interrupt finds it.
        const auto lock = lock_outputs();
        fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) throw Failure(ex::CANTCREAT, "cannot write", "cannot create " + path + ": " + strerror(errno));
        try {
            record_temporary(temp);
        } catch (...) {
            close(fd);
            unlink(temp.c_str());
            throw;
        }
    }
    const auto fail = [&](int status, const std::string& what, int err) {
        {
            const auto lock = lock_outputs();
            unlink(temp.c_str());
            forget_temporary(temp);
        }
        throw Failure(status, "cannot write", what + path + ": " + strerror(err));
    };
    // A replaced file keeps its permissions; a new one gets the usual 0666 less the umask.
    if (fchmod(fd, exists ? (existing.st_mode & 07777) : NEW_FILE_MODE) != 0) {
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
    {
        // Renamed under the lock, so that an interrupt sees either the temporary or the
        // finished file and what `committed` records about it.
        const auto lock = lock_outputs();
        if (rename(temp.c_str(), target.c_str()) != 0) fail(ex::CANTCREAT, "cannot create ", errno);
        forget_temporary(temp);
        if (committed) committed();
    }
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
