/*
 * Turns label text into labels and back, and carries both through files. Reading takes the file in
 * whole and parses it line by line, stopping at the first bad line. Writing builds the full text
 * first, puts it in a temporary file and renames that over the target, so a failure on the way
 * leaves an existing file as it was. LabelName cleans names in both directions.
 */
#include "practice/LabelFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace velnoria::practice {

namespace {

// A number of seconds as the editors write it: digits with an optional point
// and decimals (a sign and an exponent are taken too); nothing else.
bool ParseSeconds(const std::string& field, double& out) {
    // Spaces are trimmed by hand because from_chars does not skip them and would refuse the field.
    std::size_t from = 0, to = field.size();
    while (from < to && field[from] == ' ') ++from;
    while (to > from && field[to - 1] == ' ') --to;
    if (from == to) return false;
    const char* first = field.data() + from;
    const char* last = field.data() + to;
    const auto [end, ec] = std::from_chars(first, last, out, std::chars_format::general);
    // The end check refuses trailing text such as "1.5s"; isfinite refuses "inf" and "nan", which
    // from_chars accepts.
    return ec == std::errc() && end == last && std::isfinite(out);
}

std::string FormatSeconds(double seconds) {
    // The largest double has 309 digits before the point; with a sign, the point and six decimals
    // that makes 317 characters.
    char buf[400];  // room for the largest double's digits, in full
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(buf, end) : std::string("0.000000");
}

}  // namespace

engine::Result<std::vector<Label>> ParseLabels(const std::string& text) {
    std::vector<Label> labels;
    std::size_t at = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
    for (int line = 1; at < text.size(); ++line) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string row = text.substr(at, end - at);
        // With no final line end this steps past the size, which ends the loop.
        at = end + 1;
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (row.find_first_not_of(" \t") == std::string::npos) continue;
        if (row[0] == '\\') continue;  // an editor's frequency range for the label above
        const std::size_t tab1 = row.find('\t');
        const std::size_t tab2 = tab1 == std::string::npos ? std::string::npos : row.find('\t', tab1 + 1);
        Label label;
        // Without a second tab the end time runs to the end of the row and the name stays empty.
        // Equal start and end pass, as a point label.
        if (tab1 == std::string::npos || !ParseSeconds(row.substr(0, tab1), label.start) ||
            !ParseSeconds(row.substr(tab1 + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab1 - 1),
                          label.end) ||
            label.start < 0 || label.end < label.start) {
            return engine::Error{engine::Failure::BadSetting,
                                 "line " + std::to_string(line) +
                                     " is not a label (start and end in seconds, end not before start, then the "
                                     "name, separated by tabs)"};
        }
        if (tab2 != std::string::npos) label.name = LabelName(row.substr(tab2 + 1), true);
        labels.push_back(std::move(label));
    }
    return labels;
}

std::string LabelName(const std::string& name, bool keepTabs) {
    std::string out = name;
    for (char& c : out) {
        // Unsigned, so that the bytes of UTF-8 characters, 0x80 and above, do not compare as below
        // 0x20 where char is signed.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 || u == 0x7f) && !(keepTabs && c == '\t')) c = ' ';
    }
    return out;
}

std::string FormatLabels(const std::vector<Label>& labels) {
    std::string out;
    for (const Label& l : labels)
        out += FormatSeconds(l.start) + "\t" + FormatSeconds(l.end) + "\t" + LabelName(l.name) + "\n";
    return out;
}

bool PrintLabels(const std::vector<Label>& labels, std::FILE* out) {
    const std::string text = FormatLabels(labels);
    // The flush counts too, since a buffered write may fail only there.
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

engine::Result<std::vector<Label>> ReadLabelFile(const std::string& path) {
    const auto unread = [&](const std::string& cause) {
        return engine::Error{engine::Failure::NoFile, "cannot read '" + path + "'" + cause};
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return unread(std::string(": ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return unread(": not a file");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets the fail state of `text`, not of `in`, so it reads as no labels and not
    // as an error.
    if (!in && !in.eof()) return unread("");
    engine::Result<std::vector<Label>> read = ParseLabels(text.str());
    if (!read) return engine::Error{read.error().failure, "'" + path + "': " + read.error().message};
    return read;
}

engine::Status WriteLabelFile(const std::string& path, const std::vector<Label>& labels) {
    return WriteWholeFile(path, FormatLabels(labels));
}

engine::Status WriteWholeFile(const std::string& path, const std::string& text) {
    const auto unwritten = [&](int cause) {
        return engine::Error{engine::Failure::CannotWrite, "cannot write '" + path + "': " + std::strerror(cause)};
    };
    // Beside the target, so that the rename stays within one file system and replaces the file in
    // one step.
    std::string temp = path + ".part-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return unwritten(errno);
    ::fchmod(fd, 0644);
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop goes on from what is done.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const int writeErrno = errno;
    // Synced before the rename, so that the name does not come to stand for content not yet on
    // disk.
    const bool written = done == text.size() && ::fsync(fd) == 0;
    const int syncErrno = errno;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        // close may change errno, hence the saved copies: a short write reports its own cause, a
        // full one that of fsync, and otherwise the rename's is current.
        const int cause = !written ? (done == text.size() ? syncErrno : writeErrno) : errno;
        ::unlink(temp.c_str());
        return unwritten(cause != 0 ? cause : EIO);
    }
    return {};
}

}  // namespace velnoria::practice
