#include "protocol/export_format.h"

#include <cerrno>
#include <cstddef>

namespace ravex::protocol {

namespace {

// glibc's name for code page 936; it maps the Euro sign to 0x80 as Windows does.
constexpr const char* kGbkCharset = "CP936";
constexpr const char* kUtf8Charset = "UTF-8";

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

iconv_t OpenConverter() {
    return iconv_open(kGbkCharset, kUtf8Charset);
}

// How many bytes at the start of `rest` to replace by one '?': the lead byte
// and the continuation bytes it announces that are really there. A stray byte
// costs itself only, so the text after a broken sequence survives.
std::size_t SequenceLength(std::string_view rest) {
    const auto lead = static_cast<unsigned char>(rest[0]);
    std::size_t expected = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        expected = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        expected = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        expected = 4;
    }
    std::size_t length = 1;
    while (length < expected && length < rest.size() &&
           (static_cast<unsigned char>(rest[length]) & 0xC0) == 0x80) {
        ++length;
    }
    return length;
}

// Appends `utf8` converted to GBK, a '?' for each character or broken sequence
// that has no GBK code.
void AppendGbk(iconv_t converter, std::string_view utf8, std::string& out) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    // iconv's prototype wants a non-const input pointer; it never writes through it.
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char chunk[4096];
    while (inLeft > 0) {
        char* outPtr = chunk;
        std::size_t outLeft = sizeof chunk;
        const std::size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        out.append(chunk, static_cast<std::size_t>(outPtr - chunk));
        if (result != static_cast<std::size_t>(-1)) {
            break;
        }
        if (error == E2BIG) {
            continue;  // the chunk always holds at least one character, so this progresses
        }
        if (error != EILSEQ && error != EINVAL) {
            out.push_back('?');
            break;
        }
        // A broken sequence, or one cut off by the end of the text (EINVAL;
        // glibc also reports a run of stray bytes at the very end that way):
        // one '?' for what SequenceLength takes, then go on, so the end of a
        // text costs what the same bytes cost anywhere else.
        out.push_back('?');
        const std::size_t skip = SequenceLength(std::string_view(in, inLeft));
        in += skip;
        inLeft -= skip;
    }
}

// Without a converter only ASCII can be written faithfully.
std::string AsciiOnly(std::string_view utf8) {
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            out.push_back(utf8[i]);
            ++i;
        } else {
            out.push_back('?');
            i += SequenceLength(utf8.substr(i));
        }
    }
    return out;
}

std::string SaveTimeText(const ClockTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

std::string Join(std::span<const std::string> cells, char separator) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            line.push_back(separator);
        }
        line += cells[i];
    }
    return line;
}

}  // namespace

std::optional<ExportFormat> FormatFromFilterIndex(int filterIndex) {
    switch (filterIndex) {
        case 1:
            return ExportFormat::Text;
        case 2:
            return ExportFormat::Csv;
        case 3:
            return ExportFormat::Word;
        default:
            return std::nullopt;
    }
}

std::string_view FormatExtension(ExportFormat format) {
    switch (format) {
        case ExportFormat::Csv:
            return "csv";
        case ExportFormat::Word:
            return "doc";
        case ExportFormat::Text:
            break;
    }
    return "txt";
}

std::string FileNameExtension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    return std::string(name.substr(dot + 1));
}

std::string ExportFilePath(std::string_view chosenPath, ExportFormat format) {
    const std::string_view extension = FormatExtension(format);
    std::string path(chosenPath);
    if (FileNameExtension(chosenPath) != extension) {
        path += '.';
        path += extension;
    }
    return path;
}

std::array<std::string, 3> ExportHeaderLines(ExportFormat format, const ClockTime& saveTime,
                                             std::string_view deviceText, int recordCount,
                                             bool labelLayout) {
    const std::string count = std::to_string(recordCount);
    const std::string device(deviceText);
    if (format == ExportFormat::Csv) {
        return {"文件保存时间：," + SaveTimeText(saveTime),
                "仪器ID：," + device + ",数据条数：," + count,
                labelLayout ? "序号,ID,时间,通道1,通道2,报警" : "序号,时间,通道1,通道2"};
    }
    return {"文件保存时间：" + SaveTimeText(saveTime), "仪器ID：" + device + "\t数据条数：" + count,
            labelLayout ? "序号\tID\t时间\t\t通道1\t通道2\t报警" : "序号\t\t时间\t\t通道1\t通道2"};
}

std::string ExportRowLine(ExportFormat format, std::span<const std::string> cells) {
    return Join(cells, format == ExportFormat::Csv ? ',' : '\t');
}

std::string EncodeGbk(std::string_view utf8) {
    const iconv_t converter = OpenConverter();
    if (converter == kNoConverter) {
        return AsciiOnly(utf8);
    }
    std::string out;
    out.reserve(utf8.size());
    AppendGbk(converter, utf8, out);
    iconv_close(converter);
    return out;
}

GbkFileWriter::GbkFileWriter() : converter_(OpenConverter()) {}

GbkFileWriter::~GbkFileWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    if (converter_ != kNoConverter) {
        iconv_close(converter_);
    }
}

bool GbkFileWriter::Create(const std::string& path) {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    failed_ = false;
    // Without the converter the file would not be GBK; better no file than a wrong one.
    if (converter_ == kNoConverter) {
        return false;
    }
    // Binary, so the CR LF we add is written as it stands.
    file_ = std::fopen(path.c_str(), "wb");
    return file_ != nullptr;
}

bool GbkFileWriter::WriteLine(std::string_view utf8Line) {
    if (file_ == nullptr || failed_) {
        return false;
    }
    std::string bytes;
    bytes.reserve(utf8Line.size() + 2);
    AppendGbk(converter_, utf8Line, bytes);
    bytes += "\r\n";
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        failed_ = true;
    }
    return !failed_;
}

bool GbkFileWriter::Close() {
    // Nothing open means nothing was written: not a success.
    if (file_ == nullptr) {
        return false;
    }
    bool ok = !failed_;
    if (std::fflush(file_) != 0) {
        ok = false;
    }
    if (std::fclose(file_) != 0) {
        ok = false;
    }
    file_ = nullptr;
    failed_ = false;
    return ok;
}

}  // namespace ravex::protocol
