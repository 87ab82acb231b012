// Restoring and storing the settings: the last step of the start-up puts the
// tempo and pitch sliders back where they were and reopens the last song; the
// shut-down writes the loaded song, the tempo and the pitch.
#include <string>

#include "app/WindowShared.h"
#include "app/frmTempo.h"
#include "practice/PracticeController.h"
#include "settings/INIAccess.h"
#include "settings/SettingsValues.h"

namespace velnoria {

namespace {

constexpr std::int16_t kFound = -1;

}  // namespace

settings::SettingsFolders frmTempo::FoldersForSettings() const {
    if (services_.settingsFolders) return *services_.settingsFolders;
    // The program's folder is the one the start-up makes current.
    settings::SettingsFolders folders = settings::SettingsFolders::Current();
    if (!services_.programFolder.empty()) folders.program = services_.programFolder;
    return folders;
}

void frmTempo::RestoreSettings(bool reopenLastSong) {
    using namespace settings;
    const SettingsFolders folders = FoldersForSettings();
    // The practice wing (its panel open or not) before a song comes to show in it.
    practice_->open();
    UpdatePitchTip();

    // Tempo, then pitch. No file is loaded yet, so the Scroll handler leaves
    // the labels and the stream alone; the values reach them when the stream
    // first starts. A hand-edited value outside a slider's range is brought
    // into it.
    const auto restoreSlider = [&](const char* key, std::int16_t index) {
        std::string text;
        if (INIAccess::ReadINI(folders, kSettingsFileName, kSaveSection, key, text) != kFound) return;
        ui::Slider& slider = sldTempo(index);
        slider.SetValue(SliderValueFromText(text, slider.Min(), slider.Max()));
        sldTempo_Scroll(index);
    };
    restoreSlider(kTempoKey, kTempoSlider);
    restoreSlider(kTuneKey, kPitchSlider);

    // The last song, when it is still there and no other song was given.
    // LoadFile reports a song that is there but cannot be played.
    if (!reopenLastSong) return;
    std::string stored;
    if (INIAccess::ReadINI(folders, kSettingsFileName, kSaveSection, kMusicKey, stored) != kFound) return;
    const std::string music = SongPathOfStored(stored);
    if (!FileExists(music)) return;
    cmdOpenFP.SetCaption(music);
    CMD.SetFileName(music);
    LoadFile();
}

void frmTempo::StoreSettings() {
    using namespace settings;
    const SettingsFolders folders = FoldersForSettings();

    // Without a loaded song the "Music" line of an earlier run stays.
    if (fileLoaded != kFalse)
        INIAccess::WriteINI(folders, kSettingsFileName, kSaveSection, kMusicKey, StoredSongPath(CMD.FileName()));
    INIAccess::WriteINI(folders, kSettingsFileName, kSaveSection, kTempoKey,
                        SliderValueText(sldTempo(kTempoSlider).Value()));
    INIAccess::WriteINI(folders, kSettingsFileName, kSaveSection, kTuneKey,
                        SliderValueText(sldTempo(kPitchSlider).Value()));
    practice_->close();
}

}  // namespace velnoria
