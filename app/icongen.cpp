// Build tool: writes the program's icon as PNG files for installation.
//   velnoria_icongen OUTDIR SIZE...  ->  OUTDIR/SIZExSIZE/velnoria.png
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QGuiApplication>

#include "app/Icon.h"

// Renders the icon once for each requested size, creating the folder for it on the way, and stops
// at the first size that is not positive or cannot be written, so icons finished before that stay
// on disk.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTDIR SIZE...\n", argv[0]);
        return 2;
    }
    // Qt picks its platform while the application object is being built, so this must come first;
    // no display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            std::fprintf(stderr, "bad size: %s\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2").arg(out).arg(size);
        if (!QDir().mkpath(dir) || !velnoria::DrawIcon(size).save(dir + QStringLiteral("/velnoria.png"))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
