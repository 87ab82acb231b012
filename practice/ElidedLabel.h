// A label of the panel whose text may be longer than the room it is given:
// it shows as much as fits, ending in "…", and its tooltip holds the whole.
//
// Window thread only.
#pragma once

#include <QLabel>
#include <QString>

namespace velnoria::practice {

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent);

    // The whole text; what is shown is as much of it as fits.
    void setWholeText(const QString& text);
    const QString& wholeText() const { return whole_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QString whole_;
};

}  // namespace velnoria::practice
