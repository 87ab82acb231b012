// The commands of docs/using.md as a reader copies them: the lines of its
// code blocks (indented by four spaces or more) that start with a program's
// name, with a comment after '#' left off.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velnoria::testing {

struct DocCommand {
    int line = 0;                    // in the file, from 1
    std::string text;                // as written
    std::vector<std::string> words;  // split at blanks, optional parts ("[--to 40]") taken in
};

// The commands of the markdown file at `path` that start with `program`.
inline std::vector<DocCommand> DocCommands(const std::string& path, const std::string& program) {
    std::ifstream in(path);
    std::vector<DocCommand> commands;
    std::string line;
    bool inBlock = false;  // the line before was blank or part of a block
    for (int n = 1; std::getline(in, line); ++n) {
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) {
            inBlock = true;
            continue;
        }
        if (indent < 4 || !inBlock) {
            inBlock = false;
            continue;
        }
        std::string text = line.substr(indent);
        if (text.rfind(program + " ", 0) != 0) continue;
        if (const std::size_t hash = text.find(" #"); hash != std::string::npos) text.resize(hash);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        DocCommand c{n, text, {}};
        std::string open = text;
        for (char& ch : open)
            if (ch == '[' || ch == ']') ch = ' ';
        std::istringstream words(open);
        for (std::string w; words >> w;) c.words.push_back(w);
        commands.push_back(c);
    }
    return commands;
}

// Whether a command holds a placeholder rather than a value (FILE, OUT, T,
// /PASSES): a word of capitals and no small letters, as a synopsis writes
// them.
inline bool HasPlaceholder(const DocCommand& c) {
    for (const std::string& w : c.words) {
        bool capitals = false, lower = false;
        for (const char ch : w) {
            capitals = capitals || (ch >= 'A' && ch <= 'Z');
            lower = lower || (ch >= 'a' && ch <= 'z');
        }
        if (capitals && !lower) return true;
    }
    return false;
}

}  // namespace velnoria::testing
