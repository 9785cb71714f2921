#include "pc/host/line/com_line.h"

namespace pc {

int com_port_number(std::string_view text) {
    if (text.size() > 4 && text.substr(0, 4) == "\\\\.\\") text.remove_prefix(4);
    if (text.size() < 4 || text.size() > 6) return 0;
    for (std::size_t i = 0; i < 3; ++i)
        if ((text[i] & ~0x20) != "COM"[i]) return 0;
    if (text[3] == '0') return 0;  // COM0, and no leading zeros
    int number = 0;
    for (std::size_t i = 3; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        number = number * 10 + (text[i] - '0');
    }
    return number >= 1 && number <= 255 ? number : 0;
}

}  // namespace pc
