// The desktop entry (app/velnoria.desktop): valid, opens the program with the
// file it is given, and offers exactly the file types the program plays,
// each checked against a file of that type. The software centres'
// description (app/*.metainfo.xml): valid, and about the same program.
#include <gtest/gtest.h>

#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QSettings>
#include <QXmlStreamReader>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/desktop/FileTypes.h"
#include "tests/audio/player_fixture.h"
#include "tests/support/encoded_files.h"

namespace velnoria::testing {
namespace {

// The value of `key` in the entry's [Desktop Entry] group.
std::string EntryValue(const std::string& key) {
    std::ifstream in(VELNORIA_DESKTOP_ENTRY);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream s(list);
    std::string item;
    while (std::getline(s, item, ';')) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

TEST(DesktopEntry, IsValidAndOpensTheProgramWithTheFileItIsGiven) {
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {QStringLiteral(VELNORIA_DESKTOP_ENTRY)});
    ASSERT_TRUE(validate.waitForStarted(10000)) << "desktop-file-validate is missing (tools/setup.sh --test)";
    ASSERT_TRUE(validate.waitForFinished(30000));
    const QByteArray said = validate.readAllStandardOutput() + validate.readAllStandardError();
    EXPECT_EQ(validate.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.trimmed().isEmpty()) << "no warnings either: " << said.toStdString();

    EXPECT_EQ(EntryValue("Exec"), "velnoria %f");
    EXPECT_EQ(EntryValue("Icon"), "velnoria");
    std::vector<std::string> offered;
    for (const char* t : desktop::kMimeTypes) offered.emplace_back(t);
    EXPECT_EQ(Split(EntryValue("MimeType")), offered) << "the entry and the media-player interface offer the same";
}

// The text of each element of the description named in `names`, as the
// first of its kind has it.
std::map<std::string, std::string> MetainfoValues(const std::vector<std::string>& names) {
    std::map<std::string, std::string> values;
    QFile file(QStringLiteral(VELNORIA_METAINFO));
    if (!file.open(QIODevice::ReadOnly)) return values;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const std::string name = xml.name().toString().toStdString();
        if (std::find(names.begin(), names.end(), name) == names.end() || values.contains(name)) continue;
        values[name] = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toStdString();
    }
    return values;
}

TEST(Metainfo, IsValidOfflineAndDescribesTheProgramOfTheDesktopEntry) {
    QProcess validate;
    validate.start(QStringLiteral("appstreamcli"),
                   {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral(VELNORIA_METAINFO)});
    ASSERT_TRUE(validate.waitForStarted(10000)) << "appstreamcli is missing (tools/setup.sh --test)";
    ASSERT_TRUE(validate.waitForFinished(60000));
    const QByteArray said = validate.readAllStandardOutput() + validate.readAllStandardError();
    EXPECT_EQ(validate.exitCode(), 0) << said.toStdString();

    const std::map<std::string, std::string> values = MetainfoValues({"id", "name", "summary", "launchable", "binary"});
    // Software centres find the file by its id.
    EXPECT_EQ(std::filesystem::path(VELNORIA_METAINFO).filename().string(), values.at("id") + ".metainfo.xml");
    EXPECT_EQ(values.at("launchable"), std::filesystem::path(VELNORIA_DESKTOP_ENTRY).filename().string());
    EXPECT_EQ(values.at("name"), EntryValue("Name"));
    EXPECT_EQ(values.at("summary"), EntryValue("Comment"));
    const std::string exec = EntryValue("Exec");
    EXPECT_EQ(values.at("binary"), exec.substr(0, exec.find(' ')));
}

// Files of each kind the program plays, written here; MO3 cannot be made here
// (its packed form has no writer), and its type is the only one taken on trust.
class FileTypesTest : public PlayerTest {};

TEST_F(FileTypesTest, EveryOfferedTypeIsThatOfAFileTheProgramOpens) {
    std::vector<std::string> files = {
        WriteTone("song.wav", ts::AudioFormat::Wav16, 440.0, 1.0),
        WriteTone("song.aif", ts::AudioFormat::Aiff16, 440.0, 1.0),
        WriteTone("song.aiff", ts::AudioFormat::Aiff16, 440.0, 1.0),
        WriteTone("song.ogg", ts::AudioFormat::OggVorbis, 440.0, 1.0),
        WriteTone("song.mp3", ts::AudioFormat::Mp3Cbr, 440.0, 1.0),
    };
    files.push_back(PathOf("song.mp2"));
    ts::WriteSilentMp2(files.back(), 40);
    for (ts::ModuleFormat f : {ts::ModuleFormat::Mod, ts::ModuleFormat::S3m, ts::ModuleFormat::Xm, ts::ModuleFormat::It,
                               ts::ModuleFormat::Mtm}) {
        files.push_back(WriteModuleSong("song", f, 2.0));
    }
    // Through FFmpeg: each kind under the names it comes with.
    const std::pair<const char*, ts::EncodedFormat> encoded[] = {
        {"song.m4a", ts::EncodedFormat::AacM4a},      {"lossless.m4a", ts::EncodedFormat::AlacM4a},
        {"clip.mp4", ts::EncodedFormat::AacMp4Video}, {"clip.m4v", ts::EncodedFormat::AacMp4Video},
        {"clip.mov", ts::EncodedFormat::AacMp4Video}, {"song.webm", ts::EncodedFormat::OpusWebm},
        {"song.mka", ts::EncodedFormat::VorbisMkv},   {"clip.mkv", ts::EncodedFormat::VorbisMkv},
        {"song.wma", ts::EncodedFormat::Wma},
    };
    for (const auto& [name, format] : encoded) {
        files.push_back(PathOf(name));
        const int rate = format == ts::EncodedFormat::OpusWebm ? 48000 : 44100;
        ts::WriteEncoded(files.back(), format, rate, 2, ts::MakeSine(440.0, 0.5, 1.0, rate, 2));
    }

    const std::set<std::string> offered(std::begin(desktop::kMimeTypes), std::end(desktop::kMimeTypes));
    const QMimeDatabase db;
    std::set<std::string> seen;  // the types of the files, with their aliases
    for (const std::string& file : files) {
        presenter.boxes.clear();
        F().OpenFile(file);
        EXPECT_EQ(F().fileLoaded, kTrue) << file;
        EXPECT_TRUE(presenter.boxes.empty()) << file;

        const QMimeType type = db.mimeTypeForFile(QString::fromStdString(file));
        EXPECT_EQ(offered.count(type.name().toStdString()), 1u) << file << " is " << type.name().toStdString();
        seen.insert(type.name().toStdString());
        for (const QString& alias : type.aliases()) seen.insert(alias.toStdString());
    }
    for (const std::string& t : offered) {
        EXPECT_TRUE(db.mimeTypeForName(QString::fromStdString(t)).isValid()) << t << " is no known type";
        if (t == "audio/x-mo3") continue;
        EXPECT_EQ(seen.count(t), 1u) << t << " is the type of none of the files";
    }
}

}  // namespace
}  // namespace velnoria::testing
