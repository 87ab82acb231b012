// velnoria: a player for practising an instrument along with recorded music.
#include <QApplication>

#include "app/frmTempo.h"
#include "app/toolkit/QtPresenter.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velnoria"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velnoria"));
    // A style that paints a button in the background colour it is given.
    QApplication::setStyle(QStringLiteral("Fusion"));

    velnoria::ui::QtPresenter presenter;
    velnoria::WindowServices services;
    services.presenter = &presenter;
    velnoria::frmTempo frm(services);
    frm.Show();
    const int result = QApplication::exec();
    // Ended some other way than by closing the window (the session ending, say):
    // the shut-down sequence still runs.
    frm.Unload();
    return result;
}
