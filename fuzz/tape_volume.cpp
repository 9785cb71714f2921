// A tape volume as quarvel-tape and quarvel-catalog read it: any bytes, sniffed for compression
// and archive format. Neither tool may crash, and the two must agree: every name the catalogue
// lists restores (or the volume is reported damaged), with the size the index gives it, and a
// restore that fails leaves the download directory as it was.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/lib/catalog.h"
#include "tools/lib/tape_restore.h"

namespace {

std::string scratch() {
    // tmpfs where there is one: every restore syncs its file.
    std::string pattern =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm/fuzz-tape-XXXXXX" : "/tmp/fuzz-tape-XXXXXX";
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    std::string dir = made;
    mkdir((dir + "/DL").c_str(), 0755);
    return dir;
}

// The names in the download directory, counted (dot files included).
int entries(const std::string& dir) {
    int count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            count += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        closedir(d);
    }
    return count;
}

// "NAME    EXT" back to NAME.EXT
std::string dos_name(const char form[12]) {
    std::string name(form, 8);
    name.erase(name.find_last_not_of(' ') + 1);
    std::string extension(form + 9, 3);
    extension.erase(extension.find_last_not_of(' ') + 1);
    return extension.empty() ? name : name + "." + extension;
}

}  // namespace

// libarchive takes a cpio header's name length (up to 4 GB) as the size of one allocation. On a
// host such a request fails or is granted without being filled; here it fails at once, as it
// would on a small machine, so libarchive's way out of it is what gets tried.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = scratch();
    static const std::string volume = dir + "/VOLUME", download = dir + "/DL";
    int fd = open(volume.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);

    tools::CatalogReport report;
    std::string message;
    tools::Status catalogued = tools::read_catalog(volume, "V", 0, nullptr, report, message);
    if (catalogued != tools::Status::ok && catalogued != tools::Status::volume_damaged) std::abort();

    // The first few names listed, and one that is not.
    std::vector<tools::IndexEntry> asked(report.entries.begin(),
                                         report.entries.begin() + std::min<size_t>(3, report.entries.size()));
    tools::IndexEntry absent;
    std::memcpy(absent.form, "NOSUCH~1 $$$", 12);
    asked.push_back(absent);
    for (const tools::IndexEntry& entry : asked) {
        const std::string name = dos_name(entry.form);
        message.clear();
        tools::Status status = tools::restore_from_volume(volume, "V", name, download, 0, nullptr, message);
        if (message.empty()) std::abort();
        if (status == tools::Status::ok) {
            struct stat info {};
            if (stat((download + "/" + name).c_str(), &info) != 0 || entries(download) != 1) std::abort();
            if (catalogued == tools::Status::ok && entry.size >= 0 && info.st_size != entry.size)
                std::abort();
            unlink((download + "/" + name).c_str());
        } else if (entries(download) != 0) {
            std::abort();  // a failed restore left something behind
        }
        if (catalogued == tools::Status::ok && &entry != &asked.back() && status == tools::Status::no_file) {
            std::abort();  // listed, but not found by the restore
        }
    }
    return 0;
}
