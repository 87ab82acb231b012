#include "settings/PrivateProfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace velnoria::settings {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// ---------------------------------------------------------------- file handles

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { Reset(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes and reports whether the close succeeded (it can report a late
    // write error).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

enum class OpenResult { kOpened, kMissing, kFailed };

// Opens `path` for reading if it is a regular file. O_NONBLOCK keeps a FIFO
// put in the file's place from blocking the open.
OpenResult OpenRegularFile(const std::string& path, Fd& out, struct stat& st) {
    if (path.empty() || path.find('\0') != std::string::npos) return OpenResult::kFailed;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.ok()) return errno == ENOENT ? OpenResult::kMissing : OpenResult::kFailed;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return OpenResult::kFailed;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    out = std::move(fd);
    return OpenResult::kOpened;
}

// ---------------------------------------------------------------- lines

struct Line {
    std::uint64_t start = 0;       // offset of the first byte
    std::uint64_t contentEnd = 0;  // offset just past the text, before CR LF / LF
    std::uint64_t end = 0;         // offset just past the line ending
    std::string text;              // the text, when not overlong
    bool overlong = false;
    bool crlf = false;  // ends in CR LF (else LF, or nothing at the end of the file)
};

// Splits a file into lines, holding at most kMaxLineBytes of one line.
class LineScanner {
public:
    explicit LineScanner(int fd) : fd_(fd), buf_(kReadChunk, '\0') {}

    // False at the end of the file or on a read error (see failed()).
    bool Next(Line& line) {
        line.start = offset_;
        line.text.clear();
        line.overlong = false;
        line.crlf = false;
        std::uint64_t length = 0;
        char last = '\0';
        for (;;) {
            if (pos_ == len_ && !Fill()) {
                if (length == 0) return false;
                line.contentEnd = line.end = offset_;
                break;
            }
            const std::string_view avail(buf_.data() + pos_, len_ - pos_);
            const std::size_t nl = avail.find('\n');
            const std::string_view piece = avail.substr(0, nl);
            Append(line, piece);
            if (!piece.empty()) last = piece.back();
            length += piece.size();
            pos_ += piece.size();
            offset_ += piece.size();
            if (nl != std::string_view::npos) {
                ++pos_;
                ++offset_;
                line.end = offset_;
                line.crlf = last == '\r';
                line.contentEnd = offset_ - 1 - (line.crlf ? 1 : 0);
                break;
            }
        }
        // A CR before the line's end (its CR LF, or a lone CR left at the very end
        // of the file, or doubled by an editor) is line-ending residue, never text.
        while (!line.overlong && !line.text.empty() && line.text.back() == '\r') line.text.pop_back();
        if (line.text.size() > kMaxLineBytes) {
            line.overlong = true;
            line.text.clear();
        }
        if (first_) {
            first_ = false;
            if (!line.overlong && line.text.starts_with("\xEF\xBB\xBF")) line.text.erase(0, 3);
        }
        return true;
    }

    bool failed() const { return failed_; }

private:
    bool Fill() {
        if (eof_) return false;
        for (;;) {
            const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                eof_ = true;
                failed_ = n < 0;
                return false;
            }
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
            return true;
        }
    }

    static void Append(Line& line, std::string_view piece) {
        if (line.overlong) return;
        // One byte of room for the CR that is removed at the end of the line.
        if (line.text.size() + piece.size() > kMaxLineBytes + 1) {
            line.overlong = true;
            line.text.clear();
            line.text.shrink_to_fit();
            return;
        }
        line.text.append(piece);
    }

    int fd_;
    std::string buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t offset_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    bool first_ = true;
};

// ---------------------------------------------------------------- parsing

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// A value enclosed in a pair of the same quotes loses that one pair, as the
// platform's reader does: "\" a \"" reads as " a ".
std::string_view Unquote(std::string_view s) {
    if (s.size() >= 2 && IsQuote(s.front()) && s.back() == s.front()) return s.substr(1, s.size() - 2);
    return s;
}

// A value that would not read back as it is (blanks at either end would be
// trimmed, a leading quote could be taken for a pair) is written in double
// quotes; every other value as it is.
std::string QuotedForWriting(std::string_view value) {
    const bool needsQuotes =
        !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) || IsQuote(value.front()));
    return needsQuotes ? "\"" + std::string(value) + "\"" : std::string(value);
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (s.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (cc < lo || cc > hi) : (cc < 0x80 || cc > 0xBF)) return false;
        }
        i += n + 1;
    }
    return true;
}

enum class Kind {
    kOther,      // blank, comment or something unparsable: passed over
    kSection,    // "[name]"
    kBadHeader,  // "[" without a usable name: ends the current section
    kEntry,      // "key=value"
};

struct Parsed {
    Kind kind = Kind::kOther;
    std::string_view name;   // section name or key
    std::string_view value;  // value of an entry
};

Parsed Classify(const Line& line) {
    Parsed p;
    if (line.overlong) return p;
    const std::string_view text = TrimBlanks(line.text);
    const bool clean = text.find('\0') == std::string_view::npos && IsValidUtf8(text);
    if (text.empty() || text.front() == ';' || text.front() == '#') return p;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (!clean || close == std::string_view::npos) {
            p.kind = Kind::kBadHeader;
            return p;
        }
        p.kind = Kind::kSection;
        p.name = TrimBlanks(text.substr(1, close - 1));
        return p;
    }
    if (!clean) return p;
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return p;
    p.name = TrimBlanks(text.substr(0, eq));
    if (p.name.empty()) return p;
    p.kind = Kind::kEntry;
    p.value = Unquote(TrimBlanks(text.substr(eq + 1)));
    return p;
}

// Whether `section`, `key` and `value` make a line that reads back as written.
bool Writable(std::string_view section, std::string_view key, std::string_view value) {
    auto clean = [](std::string_view s) {
        return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos && IsValidUtf8(s);
    };
    if (!clean(section) || !clean(key) || !clean(value)) return false;
    if (section.find(']') != std::string_view::npos) return false;
    if (key.empty() || key.find('=') != std::string_view::npos) return false;
    if (key.front() == ';' || key.front() == '#' || key.front() == '[') return false;
    return key.size() + 1 + QuotedForWriting(value).size() <= kMaxLineBytes;
}

// ---------------------------------------------------------------- writing

// Buffered writer to a file descriptor that remembers the first failure.
class Output {
public:
    explicit Output(int fd) : fd_(fd) { buf_.reserve(kReadChunk); }

    void Put(std::string_view s) {
        if (s.empty()) return;
        last_ = s.back();
        if (buf_.size() + s.size() > kReadChunk) Flush();
        if (s.size() >= kReadChunk) {
            WriteAll(s);
        } else {
            buf_.append(s);
        }
    }

    // Copies bytes [from, to) of `in`; `to` == UINT64_MAX copies to the end.
    void Copy(int in, std::uint64_t from, std::uint64_t to) {
        std::string chunk(kReadChunk, '\0');
        while (ok_ && from < to) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), to - from));
            const ssize_t n = ::pread(in, chunk.data(), want, static_cast<off_t>(from));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok_ = false;
            if (n <= 0) break;
            Put(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
            from += static_cast<std::uint64_t>(n);
        }
        if (to != UINT64_MAX && from < to) ok_ = false;  // the file shrank under us
    }

    bool Flush() {
        WriteAll(buf_);
        buf_.clear();
        return ok_;
    }

    char last() const { return last_; }
    bool ok() const { return ok_; }

private:
    void WriteAll(std::string_view s) {
        while (ok_ && !s.empty()) {
            const ssize_t n = ::write(fd_, s.data(), s.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok_ = false;
                return;
            }
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int fd_;
    std::string buf_;
    char last_ = '\n';  // an empty file needs no line break before new text
    bool ok_ = true;
};

// What to change in the existing file.
struct Plan {
    enum class Action { kAppendSection, kInsert, kReplace } action = Action::kAppendSection;
    std::uint64_t at = 0;     // kInsert: where the new line goes; kReplace: start of the old line
    std::uint64_t until = 0;  // kReplace: end of the old line's text (its ending is kept)
    bool needsBreak = false;  // kInsert: the line before `at` has no line ending
    std::string newline = "\r\n";
};

// Scans the open file for where `key` of `section` is or belongs. False on a
// read error.
bool MakePlan(int fd, std::string_view section, std::string_view key, Plan& plan) {
    LineScanner scanner(fd);
    Line line;
    bool newlineSeen = false;
    bool inTarget = false;
    while (scanner.Next(line)) {
        if (!newlineSeen && line.end > line.contentEnd) {
            newlineSeen = true;
            plan.newline = line.crlf ? "\r\n" : "\n";
        }
        const Parsed p = Classify(line);
        if (p.kind == Kind::kSection || p.kind == Kind::kBadHeader) {
            if (inTarget) return true;  // the section ended without the key
            if (p.kind == Kind::kSection && plan.action == Plan::Action::kAppendSection && SameName(p.name, section)) {
                inTarget = true;
                plan.action = Plan::Action::kInsert;
                plan.at = line.end;
                plan.needsBreak = line.end == line.contentEnd;
            }
        } else if (p.kind == Kind::kEntry && inTarget) {
            if (SameName(p.name, key)) {
                plan.action = Plan::Action::kReplace;
                plan.at = line.start;
                plan.until = line.contentEnd;
                return true;
            }
            plan.at = line.end;
            plan.needsBreak = line.end == line.contentEnd;
        }
    }
    return !scanner.failed();
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string TempPathFor(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Writes the new content to a temporary file beside `target` and renames it
// into place.
bool ReplaceFile(const std::string& target, int in, const struct stat* inStat, std::string_view section,
                 std::string_view key, std::string_view value, const Plan& plan) {
    std::string tempPath;
    Fd out;
    for (int attempt = 0; attempt < 100 && !out.ok(); ++attempt) {
        tempPath = TempPathFor(target);
        out = Fd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!out.ok() && errno != EEXIST) return false;
    }
    if (!out.ok()) return false;
    if (inStat != nullptr) {
        // Keep the owner and the permissions of the file being replaced.
        if (::geteuid() == 0) (void)!::fchown(out.get(), inStat->st_uid, inStat->st_gid);
        ::fchmod(out.get(), inStat->st_mode & 07777);
    }

    const std::string& nl = plan.newline;
    const std::string entry = std::string(key) + "=" + QuotedForWriting(value);
    Output o(out.get());
    switch (plan.action) {
        case Plan::Action::kReplace:
            o.Copy(in, 0, plan.at);
            o.Put(entry);
            o.Copy(in, plan.until, UINT64_MAX);
            break;
        case Plan::Action::kInsert:
            o.Copy(in, 0, plan.at);
            if (plan.needsBreak) o.Put(nl);
            o.Put(entry);
            o.Put(nl);
            o.Copy(in, plan.at, UINT64_MAX);
            break;
        case Plan::Action::kAppendSection:
            if (in >= 0) o.Copy(in, 0, UINT64_MAX);
            if (o.last() != '\n') o.Put(nl);
            o.Put("[" + std::string(section) + "]" + nl + entry + nl);
            break;
    }
    bool done = o.Flush() && ::fsync(out.get()) == 0;
    done = out.Close() && done;
    done = done && ::rename(tempPath.c_str(), target.c_str()) == 0;
    if (!done) {
        ::unlink(tempPath.c_str());
        return false;
    }
    // Make the rename itself durable.
    Fd folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.ok()) ::fsync(folder.get());
    return true;
}

// A symbolic link in the file's place stays a link: the file it points to is
// replaced instead.
std::string ResolveTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace

std::optional<std::string> ReadProfileString(const std::string& path, const std::string& section,
                                             const std::string& key) {
    Fd fd;
    struct stat st {};
    if (OpenRegularFile(path, fd, st) != OpenResult::kOpened) return std::nullopt;
    const std::string_view wantSection = TrimBlanks(section);
    const std::string_view wantKey = TrimBlanks(key);
    LineScanner scanner(fd.get());
    Line line;
    bool inTarget = false;
    while (scanner.Next(line)) {
        const Parsed p = Classify(line);
        if (p.kind == Kind::kSection || p.kind == Kind::kBadHeader) {
            if (inTarget) return std::nullopt;  // only the first section of that name counts
            inTarget = p.kind == Kind::kSection && SameName(p.name, wantSection);
        } else if (p.kind == Kind::kEntry && inTarget && SameName(p.name, wantKey)) {
            return std::string(p.value);
        }
    }
    return std::nullopt;
}

bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value) {
    const std::string_view cleanSection = TrimBlanks(section);
    const std::string_view cleanKey = TrimBlanks(key);
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    if (!Writable(cleanSection, cleanKey, value)) return false;

    const std::string target = ResolveTarget(path);
    Fd in;
    struct stat st {};
    Plan plan;
    switch (OpenRegularFile(target, in, st)) {
        case OpenResult::kFailed: return false;  // never replace a file that could not be read
        case OpenResult::kMissing: break;
        case OpenResult::kOpened:
            // A file made read-only is left as it is. (Its replacement would
            // need only the folder's permission; root passes access() for any
            // file, so a file nobody may write counts as read-only too.)
            if (::access(target.c_str(), W_OK) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
            if (!MakePlan(in.get(), cleanSection, cleanKey, plan)) return false;
            break;
    }
    return ReplaceFile(target, in.get(), in.ok() ? &st : nullptr, cleanSection, cleanKey, value, plan);
}

bool IsWellFormedUtf8(std::string_view text) { return IsValidUtf8(text); }

}  // namespace velnoria::settings
