// Qt's own dialogs speak the window's language: its buttons in Japanese once
// the translation is installed.
#include "app/desktop/QtJapanese.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace velnoria::desktop {
namespace {

TEST(QtJapanese, QtsOwnButtonsReadInJapanese) {
    ASSERT_TRUE(InstallQtJapanese(*QCoreApplication::instance())) << "qt6-translations-l10n is part of the set-up";
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().toStdString(), "キャンセル");
}

}  // namespace
}  // namespace velnoria::desktop
