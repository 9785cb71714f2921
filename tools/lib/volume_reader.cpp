// Reading a volume: the archive formats come from libarchive; the compression around a tar or
// cpio archive is taken off in a stage of its own, so that its check is seen to pass. libarchive's
// gzip reader never compares a member's CRC-32 and length, so gzip is decoded here with zlib,
// which does; bzip2, xz and zstd are decoded by libarchive, whose libraries check their streams.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/lib/archive_dates.h"
#include "tools/lib/tape_library.h"

namespace tools {

namespace {

// Tape drives want whole blocks; 10240 is tar's default record size.
constexpr size_t tape_block_bytes = 10240;
constexpr size_t decoded_block_bytes = 65536;

// libarchive leaves the error text null for some failures.
std::string error_text(archive* a, const char* otherwise) {
    const char* text = a != nullptr ? archive_error_string(a) : nullptr;
    return text != nullptr && *text != 0 ? text : otherwise;
}

enum class Compression { none, gzip, bzip2, xz, zstd };

Compression compression_of(const unsigned char* b, size_t n) {
    auto starts = [&](const char* magic, size_t length) {
        return n >= length && std::memcmp(b, magic, length) == 0;
    };
    if (starts("\x1f\x8b", 2)) return Compression::gzip;
    if (starts("BZh", 3) && n >= 4 && b[3] >= '1' && b[3] <= '9') return Compression::bzip2;
    if (starts("\xfd"
               "7zXZ\0",
               6)) {
        return Compression::xz;
    }
    if (starts("\x28\xb5\x2f\xfd", 4)) return Compression::zstd;
    return Compression::none;
}

// bzip2, xz and zstd are libarchive's to decode.
bool decoded_by_libarchive(Compression compression) {
    return compression == Compression::bzip2 || compression == Compression::xz ||
           compression == Compression::zstd;
}

// Sets the decoder up for the volume's compression. A libarchive built without that library
// (the Windows build has zlib alone) would hand the volume to an outside program of the name
// found on the PATH instead; such a volume is refused rather than given to whatever answers to it.
bool support_decoder(archive* decoder, Compression compression, std::string& message) {
    int result = ARCHIVE_FATAL;
    const char* name = "";
    switch (compression) {
        case Compression::bzip2:
            result = archive_read_support_filter_bzip2(decoder);
            name = "bzip2";
            break;
        case Compression::xz:
            result = archive_read_support_filter_xz(decoder);
            name = "xz";
            break;
        case Compression::zstd:
            result = archive_read_support_filter_zstd(decoder);
            name = "zstd";
            break;
        default:
            break;
    }
    if (result == ARCHIVE_OK) return true;
    message = std::string("the compressed volume cannot be read: this build of the tools reads no ") + name +
              "-compressed volumes";
    return false;
}

}  // namespace

struct VolumeReader::Stages {
    int fd = -1;
    // The volume's own bytes, block by block; the first block is read ahead to see what it is.
    std::vector<unsigned char> raw = std::vector<unsigned char>(tape_block_bytes);
    size_t raw_at = 0, raw_have = 0;
    bool raw_end = false;
    std::string raw_error;

    Compression compression = Compression::none;
    // gzip: zlib's stream over the raw bytes; member_open while inside a gzip member.
    z_stream zlib{};
    bool zlib_ready = false, member_open = false, decoded_end = false;
    std::vector<unsigned char> decoded;
    // bzip2, xz, zstd: libarchive's "raw" format over the raw bytes yields the decoded stream.
    archive* decoder = nullptr;
    // The archive format over the decoded stream (or over the volume when it is not compressed).
    archive* format = nullptr;

    // What went wrong in a stage below the archive format, told as it is.
    std::string failure(const char* otherwise) const {
        if (!stage_error.empty()) return stage_error;
        return "the volume is damaged: " + error_text(format, otherwise);
    }
    std::string stage_error;

    ~Stages() {
        if (format != nullptr) archive_read_free(format);
        if (decoder != nullptr) archive_read_free(decoder);
        if (zlib_ready) inflateEnd(&zlib);
    }

    // Refills the raw block when it is used up; false at the end of the volume or on an error.
    bool raw_available() {
        if (raw_at < raw_have) return true;
        if (raw_end) return false;
        raw_at = raw_have = 0;
        for (;;) {
            ssize_t got = read(fd, raw.data(), raw.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                raw_error = std::string("cannot read the volume: ") + std::strerror(errno);
                raw_end = true;
                return false;
            }
            raw_have = static_cast<size_t>(got);
            raw_end = got == 0;
            return got > 0;
        }
    }

    static la_ssize_t read_raw(archive* a, void* client, const void** buffer) {
        auto* self = static_cast<Stages*>(client);
        if (!self->raw_available()) {
            if (self->raw_error.empty()) return 0;
            self->stage_error = self->raw_error;
            archive_set_error(a, EIO, "%s", self->raw_error.c_str());
            return -1;
        }
        *buffer = self->raw.data() + self->raw_at;
        size_t count = self->raw_have - self->raw_at;
        self->raw_at = self->raw_have;
        return static_cast<la_ssize_t>(count);
    }

    // Decodes the next piece of a gzip volume into `decoded`: its size, 0 at the end, -1 on an
    // error (raw_error says which). Every member's CRC-32 and length are checked by zlib as the
    // member ends. Zero bytes after the last member (a tape's padded last block) and bytes that
    // start no further member are not part of the volume, as gzip itself treats them.
    la_ssize_t decode_gzip() {
        if (decoded_end) return 0;
        zlib.next_out = decoded.data();
        zlib.avail_out = static_cast<uInt>(decoded.size());
        while (zlib.avail_out == decoded.size()) {
            if (!member_open) {
                while (raw_available() && raw[raw_at] == 0) ++raw_at;
                if (!raw_available()) break;
                if (raw[raw_at] != 0x1f) break;  // not the start of another member
                if (raw_at + 1 >= raw_have) {
                    // The magic spans two blocks: keep its first byte and read on.
                    raw[0] = raw[raw_at];
                    raw_at = 0;
                    ssize_t got = 0;
                    do got = read(fd, raw.data() + 1, raw.size() - 1);
                    while (got < 0 && errno == EINTR);
                    if (got < 0) {
                        raw_error = std::string("cannot read the volume: ") + std::strerror(errno);
                        return -1;
                    }
                    raw_have = 1 + static_cast<size_t>(got);
                    raw_end = got == 0;
                    if (raw_have < 2) break;
                }
                if (raw[raw_at + 1] != 0x8b) break;
                if (inflateReset(&zlib) != Z_OK) {
                    raw_error = "the compressed volume cannot be decoded";
                    return -1;
                }
                member_open = true;
            }
            if (!raw_available()) {
                if (!raw_error.empty()) return -1;
                raw_error = "the compressed volume is cut short";
                return -1;
            }
            zlib.next_in = raw.data() + raw_at;
            zlib.avail_in = static_cast<uInt>(raw_have - raw_at);
            int result = inflate(&zlib, Z_NO_FLUSH);
            raw_at = raw_have - zlib.avail_in;
            if (result == Z_STREAM_END) {
                member_open = false;
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                raw_error = std::string("the compressed volume is damaged: ") +
                            (zlib.msg != nullptr ? zlib.msg : "it cannot be decoded");
                return -1;
            }
        }
        size_t count = decoded.size() - zlib.avail_out;
        if (count == 0) {
            if (!raw_error.empty()) return -1;
            decoded_end = true;
        }
        return static_cast<la_ssize_t>(count);
    }

    static la_ssize_t read_gzip(archive* a, void* client, const void** buffer) {
        auto* self = static_cast<Stages*>(client);
        la_ssize_t count = self->decode_gzip();
        if (count < 0) {
            self->stage_error = self->raw_error;
            archive_set_error(a, EIO, "%s", self->raw_error.c_str());
        }
        *buffer = self->decoded.data();
        return count;
    }

    static la_ssize_t read_decoder(archive* a, void* client, const void** buffer) {
        auto* self = static_cast<Stages*>(client);
        la_ssize_t count = archive_read_data(self->decoder, self->decoded.data(), self->decoded.size());
        if (count < 0) {
            std::string why =
                "the compressed volume is damaged: " + error_text(self->decoder, "it cannot be decoded");
            archive_set_error(a, EIO, "%s", why.c_str());
            return -1;
        }
        *buffer = self->decoded.data();
        return count;
    }
};

VolumeReader::VolumeReader() : stages_(new Stages) {}

VolumeReader::~VolumeReader() = default;

bool VolumeReader::open(int fd, std::string& message) {
    Stages& s = *stages_;
    s.fd = fd;
    if (!s.raw_available() && !s.raw_error.empty()) {
        message = s.raw_error;
        return false;
    }
    s.compression = compression_of(s.raw.data() + s.raw_at, s.raw_have - s.raw_at);
    s.format = archive_read_new();
    if (s.format == nullptr) {
        message = "out of memory";
        return false;
    }
    archive_read_support_format_tar(s.format);
    archive_read_support_format_gnutar(s.format);
    archive_read_support_format_cpio(s.format);
    archive_read_support_format_zip(s.format);
    int opened = ARCHIVE_FATAL;
    struct stat info {};
    if (s.compression == Compression::gzip) {
        s.decoded.resize(decoded_block_bytes);
        if (inflateInit2(&s.zlib, 15 + 16) != Z_OK) {  // 16: a gzip wrapper, whose check zlib verifies
            message = "out of memory";
            return false;
        }
        s.zlib_ready = s.member_open = true;
        opened = archive_read_open(s.format, &s, nullptr, Stages::read_gzip, nullptr);
    } else if (decoded_by_libarchive(s.compression)) {
        s.decoded.resize(decoded_block_bytes);
        s.decoder = archive_read_new();
        if (s.decoder == nullptr) {
            message = "out of memory";
            return false;
        }
        if (!support_decoder(s.decoder, s.compression, message)) return false;
        archive_read_support_format_raw(s.decoder);
        archive_entry* entry = nullptr;
        if (archive_read_open(s.decoder, &s, nullptr, Stages::read_raw, nullptr) != ARCHIVE_OK ||
            archive_read_next_header(s.decoder, &entry) != ARCHIVE_OK) {
            message =
                "the compressed volume cannot be read: " + error_text(s.decoder, "it cannot be decoded");
            return false;
        }
        opened = archive_read_open(s.format, &s, nullptr, Stages::read_decoder, nullptr);
    } else if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && s.raw_at == 0 &&
               lseek(fd, -static_cast<off_t>(s.raw_have), SEEK_CUR) >= 0) {
        // A plain archive file is read by libarchive itself, which can then seek in it (a zip's
        // central directory).
        s.raw_have = 0;
        s.raw_end = false;
        opened = archive_read_open_fd(s.format, fd, tape_block_bytes);
    } else {
        opened = archive_read_open(s.format, &s, nullptr, Stages::read_raw, nullptr);
    }
    if (opened != ARCHIVE_OK) {
        message = !s.stage_error.empty()
                      ? s.stage_error
                      : "not a readable volume: " + error_text(s.format, "no archive format is known in it");
        return false;
    }
    return true;
}

int VolumeReader::next(Member& member, std::string& message) {
    archive_entry* entry = nullptr;
    int result = archive_read_next_header(stages_->format, &entry);
    if (result == ARCHIVE_EOF) return 0;
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
        message = stages_->failure("a member's header cannot be read");
        return -1;
    }
    member = Member{};
    const char* path = archive_entry_pathname(entry);
    member.path = path != nullptr ? path : "";
    std::string_view trimmed = member.path;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    size_t slash = trimmed.rfind('/');
    member.base_name = std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
    const char* target = archive_entry_hardlink(entry);
    if (target != nullptr) {
        member.kind = MemberKind::hard_link;
        member.link_target = target;
    } else {
        switch (archive_entry_filetype(entry)) {
            case AE_IFREG:
                member.kind = MemberKind::file;
                break;
            case AE_IFDIR:
                member.kind = MemberKind::directory;
                break;
            case AE_IFLNK:
                member.kind = MemberKind::symbolic_link;
                break;
            default:
                member.kind = MemberKind::special;
                break;
        }
    }
    if (archive_entry_size_is_set(entry)) member.size = archive_entry_size(entry);
    member.links = archive_entry_nlink(entry);
    member.has_mtime = archive_entry_date(entry, member.mtime);
    return 1;
}

bool VolumeReader::copy_data(int out_fd, bool& write_failed, std::string& message) {
    write_failed = false;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int result = archive_read_data_block(stages_->format, &block, &size, &offset);
        if (result == ARCHIVE_EOF) return true;
        // A warning here is a checksum that does not match (a zip member's CRC-32): the data
        // is not what was stored.
        if (result != ARCHIVE_OK) {
            message =
                "the volume is damaged: " + error_text(stages_->format, "the file's data cannot be read");
            return false;
        }
        // Sparse members come in pieces with holes between them.
        if (offset < 0 || lseek(out_fd, offset, SEEK_SET) < 0) {
            if (offset < 0) {
                message = "the volume is damaged: a piece of the file lies before its start";
                return false;
            }
            write_failed = true;
            message = std::string("cannot write the file: ") + std::strerror(errno);
            return false;
        }
        const char* bytes = static_cast<const char*>(block);
        while (size > 0) {
            ssize_t put = write(out_fd, bytes, size);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                write_failed = true;
                message = std::string("cannot write the file: ") + std::strerror(put < 0 ? errno : ENOSPC);
                return false;
            }
            bytes += put;
            size -= static_cast<size_t>(put);
        }
    }
}

bool VolumeReader::check_to_end(std::string& message) {
    Stages& s = *stages_;
    for (;;) {
        la_ssize_t got = 0;
        if (s.compression == Compression::gzip) {
            got = s.decode_gzip();
            if (got < 0) message = s.raw_error;
        } else if (decoded_by_libarchive(s.compression)) {
            got = archive_read_data(s.decoder, s.decoded.data(), s.decoded.size());
            if (got < 0)
                message =
                    "the compressed volume is damaged: " + error_text(s.decoder, "it cannot be decoded");
        }
        if (got == 0) return true;
        if (got < 0) return false;
    }
}

const LinkTracker::File* LinkTracker::note(const Member& member) {
    const size_t ordinal = members_++;
    File* file = nullptr;
    if (member.kind == MemberKind::hard_link) {
        auto found = file_of_path_.find(member.link_target);
        if (found == file_of_path_.end()) {
            file_of_path_.erase(member.path);
            return nullptr;
        }
        file = &files_[found->second];
        file_of_path_[member.path] = found->second;
    } else {
        // A later member of the same path stands for that path from now on.
        file_of_path_[member.path] = files_.size();
        file = &files_.emplace_back();
        file->plain = member.kind == MemberKind::file;
        file->size = member.size;
    }
    if (!file->plain) return nullptr;
    if (carries_data(member) && !file->data_seen) {
        file->data_seen = true;
        file->data_member = ordinal;
        file->size = member.size;
    }
    return file;
}

}  // namespace tools
