// Qt's own texts (the buttons and captions of its dialogs) in Japanese, like
// the rest of the window.
#pragma once

class QCoreApplication;

namespace velnoria::desktop {

// Installs Qt's Japanese translation on `app`; false when it is not on this
// machine (Qt's texts then stay in English).
bool InstallQtJapanese(QCoreApplication& app);

}  // namespace velnoria::desktop
