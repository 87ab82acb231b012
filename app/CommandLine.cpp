#include "app/CommandLine.h"

#include <array>

#include "app/desktop/LocalFile.h"

namespace velnoria {

namespace {

// One option of the command line. A new option is one more line in kOptions;
// --help lists them in this order.
struct Option {
    const char* shortName;  // "-h", or nullptr
    const char* longName;   // "--help"
    const char* help;       // what --help says of it
    CommandLine::Action action;
};

constexpr std::array kOptions{
    Option{"-h", "--help", "print this help and end", CommandLine::Action::Help},
    Option{nullptr, "--version", "print the version and end", CommandLine::Action::Version},
};

const Option* FindOption(const std::string& arg) {
    for (const Option& o : kOptions) {
        if (arg == o.longName || (o.shortName != nullptr && arg == o.shortName)) return &o;
    }
    return nullptr;
}

CommandLine Refused(const std::string& message) {
    CommandLine c;
    c.action = CommandLine::Action::Refuse;
    c.message = "velnoria: " + message + " (velnoria --help tells what it takes)";
    return c;
}

// The local path a FILE argument names, or nothing for a URL that is not a
// local file. A file:// URL is what some launchers pass in place of a path.
std::optional<std::filesystem::path> LocalPath(const std::string& arg, const std::filesystem::path& startFolder) {
    std::filesystem::path path = arg;
    if (arg.starts_with("file:")) {
        const std::optional<std::string> local = desktop::LocalFileOfUrl(arg);
        if (!local) return std::nullopt;
        path = *local;
    } else if (arg.find("://") != std::string::npos) {
        return std::nullopt;
    }
    if (path.is_relative()) path = startFolder / path;
    return path.lexically_normal();
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::filesystem::path& startFolder) {
    CommandLine result;
    std::optional<CommandLine::Action> asked;  // --help or --version, the first given
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            const Option* option = FindOption(arg);
            if (option == nullptr) return Refused("unknown option '" + arg + "'");
            if (!asked) asked = option->action;
        } else {
            files.push_back(arg);
        }
    }
    if (asked) {
        result.action = *asked;
        return result;
    }
    if (files.size() > 1) return Refused("one file at a time, and '" + files[1] + "' is a second one");
    if (files.size() == 1) {
        if (files[0].empty()) return Refused("the file name is empty");
        const std::optional<std::filesystem::path> path = LocalPath(files[0], startFolder);
        if (!path) return Refused("'" + files[0] + "' is not a local file");
        result.file = path->string();
    }
    return result;
}

std::string UsageText() {
    std::string text =
        "Usage: velnoria [FILE]\n"
        "Plays a song to practise along with: slower, transposed, looped from A to B,\n"
        "with a count-in. FILE is an MP3/MP2/MP1, Ogg Vorbis, WAV or AIFF file or a\n"
        "tracker module (MO3, XM, MOD, S3M, IT, MTM). Without FILE the last song\n"
        "comes back. When velnoria already runs, FILE opens in its window.\n"
        "\n"
        "Options:\n";
    for (const Option& o : kOptions) {
        std::string names = o.shortName != nullptr ? std::string(o.shortName) + ", " : "    ";
        names += o.longName;
        text += "  " + names + std::string(names.size() < 16 ? 16 - names.size() : 1, ' ') + o.help + "\n";
    }
    return text;
}

std::string VersionText() { return "velnoria 1.00\n"; }

}  // namespace velnoria
