// The window as the practice wing sees it: frmTempo's implementation of
// practice::WindowPort, each of its parts (practice/WindowPort.h) in turn
// (app/frmTempo_practice.cpp).
#pragma once

#include "app/frmTempo.h"
#include "practice/PracticeController.h"

namespace velnoria {

class frmTempo::PracticePort final : public practice::WindowPort {
public:
    explicit PracticePort(frmTempo& window) : f_(window) {}

    // What the window holds.
    ABLoop& loop() override { return f_.loop; }
    std::optional<std::string> song() const override;
    Play play() const override;
    int slider(Slider which) const override;
    std::pair<int, int> sliderRange(Slider which) const override;
    std::int64_t heard() const override { return f_.HeardFrame(); }
    bool marked(LoopPoint p) const override;

    // The loop and the stream's place.
    void seek(std::int64_t frame) override;
    void placeStoppedAt(std::int64_t frame) override;
    void pressPoint(LoopPoint p) override;
    void loopMoved() override;

    // Its sound.
    void setSlider(Slider which, int value) override;
    void centsChanged(double cents) override;
    void partChanged(const engine::PartSetting& part) override;
    void clickBeats(const std::vector<double>& seconds, const std::vector<bool>& accents) override;
    void clickVolume(float volume) override;
    void playTone(double hz, float volume) override;

    // The panel's host.
    QWidget* panelHost() override;
    void panelShown(QWidget* panel, int height) override;
    std::optional<std::string> openSize() const override;
    void setOpenSize(const std::string& size) override;
    void panelGrew() override;

    // Its settings file and its dialogs.
    std::optional<std::string> readSetting(const char* key) override;
    void writeSetting(const char* key, const std::string& value) override;
    void tell(const std::string& message) override;
    std::optional<std::string> askLabelFile(bool save, const std::string& suggested) override;
    std::optional<std::string> askChordSheetFile(const std::string& suggested) override;
    std::optional<std::string> askNotesFile(bool midi, const std::string& suggested) override;

private:
    frmTempo& f_;
};

}  // namespace velnoria
