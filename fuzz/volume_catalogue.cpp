// The volume list QUARVEL.VOL and a volume's index file, as the sysop (or quarvel-catalog) wrote
// them. Byte 0 is the length of the typed volume or file name that follows it; the rest is the
// file, which the door reads window by window. Byte 1 picks the window size: the answer must not
// depend on where the windows fall.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/catalogue.h"

namespace {

template <class Match>
bool fed_in_windows(Match& match, const uint8_t* bytes, std::size_t count, std::size_t window) {
    for (std::size_t at = 0; at < count; at += window)
        if (match.feed(bytes + at, std::min(window, count - at))) return true;
    return match.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::size_t window = 1 + data[1] % 64;
    const std::size_t name_length = std::min<std::size_t>(data[0] % 26, size - 2);
    const std::string name(reinterpret_cast<const char*>(data + 2), name_length);
    const uint8_t* file = data + 2 + name_length;
    const std::size_t file_size = size - 2 - name_length;

    VolumeListMatch volume(name.c_str());
    if (fed_in_windows(volume, file, file_size, window) !=
        volume_list_contains(file, file_size, name.c_str()))
        std::abort();

    // a file name as the dialogue lets it through: at least 5 characters, a point four from the end
    if (name.size() >= 5 && name.size() <= 13 && name[name.size() - 4] == '.') {
        char key[search_key_length];
        build_search_key(name.c_str(), key);
        IndexScanMatch index(key);
        if (fed_in_windows(index, file, file_size, window) != index_contains(file, file_size, key))
            std::abort();
    }
    return 0;
}
