// Reader and writer of private-profile ("INI") text files:
//
//     [Save]
//     Music=/home/me/Music/practice.mp3
//     tempo=-20
//
// Reading:
// - Lines end in CR LF or in LF alone; a UTF-8 byte-order mark at the start
//   of the file is skipped.
// - Blanks (spaces, tabs) around section names, keys, "=" and values are
//   ignored. Section names and keys compare case-insensitively (ASCII letters).
// - A value enclosed in a pair of double or single quotes loses that one pair
//   (Music=" a.mp3 " reads as " a.mp3 "), as the platform's reader does.
// - Lines starting with ';' or '#' are comments. Only the first section with
//   a given name counts, and in it the first line with a given key.
// - Whatever cannot be parsed is passed over and never matches: lines without
//   "=", lines holding a NUL byte or invalid UTF-8, and lines longer than
//   kMaxLineBytes. A "[" line without its "]" ends the current section.
// - Memory stays bounded whatever the file holds: at most one line of up to
//   kMaxLineBytes plus a fixed read buffer is held at a time, so a file of
//   binary junk or with a line of many megabytes costs one pass over it and
//   no more memory. Only regular files are read (never a FIFO or a device).
//
// Writing replaces the value of the key in its section, or adds the key at the
// end of the section, or adds the section at the end of the file; every other
// byte of the file stays as it was. New lines are "key=value" without blanks,
// ending as the file's first line ends (CR LF for a new file). A value that
// begins or ends with a blank, or begins with a quote, is written in double
// quotes so that it reads back whole. The new content
// goes to a temporary file beside the target, is flushed to disk and renamed
// over the target, so a failed write leaves the old file whole and leaves no
// temporary file behind.
//
// Neither function keeps any state between calls; both run on the caller's
// thread and block on file I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velnoria::settings {

// Longest line that is parsed. A settings value is a path (at most 4 KiB on
// Linux) or a small number, so anything longer is damage.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

// The value of `key` in the first section named `section` of the file at
// `path`, blanks around it and one pair of enclosing quotes removed; nullopt when the file, the section or the
// key is missing or unreadable. Never creates the file.
std::optional<std::string> ReadProfileString(const std::string& path, const std::string& section,
                                             const std::string& key);

// Sets `key` in `section` of the file at `path` to `value`, creating the
// section and the file when missing (not the folder). Returns false when the
// file was left unchanged: the folder cannot be written, the existing file
// cannot be read, is read-only (no write permission, for the caller or for
// anyone) or is not a regular file, the disk is full, or the text
// could not be read back (section, key or value holding a line break or a
// NUL byte or invalid UTF-8, a key holding "=" or starting with ';', '#' or
// '[', a section holding "]", an empty key, or a line over kMaxLineBytes).
bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value);

// Whether `text` is well-formed UTF-8, as the file's lines must be.
bool IsWellFormedUtf8(std::string_view text);

}  // namespace velnoria::settings
