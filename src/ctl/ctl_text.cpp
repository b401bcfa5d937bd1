#include "ctl/ctl_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace ravex::ctl {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// One iconv conversion descriptor for the length of a call.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (Ok()) {
            ::iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // iconv(3): false with errno set where it stopped.
    bool Convert(char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
        return ::iconv(cd_, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1);
    }

private:
    iconv_t cd_;
};

}  // namespace

std::optional<std::u16string> Utf16FromUtf8(std::string_view utf8) {
    Converter converter("UTF-16LE", "UTF-8");
    if (!converter.Ok()) {
        return std::nullopt;
    }
    std::string in(utf8);
    // No UTF-8 byte makes more than two bytes of UTF-16.
    std::string out(2 * in.size(), '\0');
    char* inAt = in.data();
    std::size_t inLeft = in.size();
    char* outAt = out.data();
    std::size_t outLeft = out.size();
    // glibc's decoder refuses what is no UTF-8 (EILSEQ) and a sequence cut
    // off at the end (EINVAL); either way the text is not taken.
    if (!converter.Convert(inAt, inLeft, outAt, outLeft)) {
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    std::u16string units;
    units.reserve(out.size() / 2);
    for (std::size_t k = 0; k + 1 < out.size(); k += 2) {
        units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(out[k]) |
                                              static_cast<std::uint8_t>(out[k + 1]) << 8));
    }
    return units;
}

std::string Utf8FromUtf16(std::u16string_view utf16) {
    std::string in;
    in.reserve(2 * utf16.size());
    for (const char16_t unit : utf16) {
        in.push_back(static_cast<char>(unit & 0xFF));
        in.push_back(static_cast<char>(unit >> 8));
    }
    // Three bytes per unit hold any character, and U+FFFD in place of one unit.
    std::string out(3 * utf16.size(), '\0');
    Converter converter("UTF-8", "UTF-16LE");
    if (!converter.Ok()) {
        return {};
    }
    char* inAt = in.data();
    std::size_t inLeft = in.size();
    char* outAt = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0 && !converter.Convert(inAt, inLeft, outAt, outLeft)) {
        if (errno != EILSEQ && errno != EINVAL) {
            break;
        }
        // A lone half of a surrogate pair (EINVAL: a high one at the very end).
        for (const char c : std::string_view(kReplacement)) {
            *outAt++ = c;
        }
        outLeft -= 3;
        inAt += 2;
        inLeft -= 2;
    }
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace ravex::ctl
