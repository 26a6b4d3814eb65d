// The order chosen files are imported in: as the dialog lists them, however
// the user picked or typed them.
#include <gtest/gtest.h>

#include <QLocale>

#include "ui/Dialogs.h"

using namespace morvane;

TEST(FileDialogs, ChosenFilesComeInTheOrderTheDialogListsThem) {
    // The dialog sorts by the user's language (in the C locale digits are
    // plain characters): here an English-speaking user.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        QStringList picked;
        QStringList imported;
    };
    const Case cases[] = {
        // Typed in another order.
        {{"/m/tone.wav", "/m/still.png", "/m/alpha.mp4", "/m/bravo.mov"},
         {"/m/alpha.mp4", "/m/bravo.mov", "/m/still.png", "/m/tone.wav"}},
        // Digits as numbers, letter case ignored.
        {{"/m/clip10.mp4", "/m/Clip2.mp4", "/m/clip1.mp4"}, {"/m/clip1.mp4", "/m/Clip2.mp4", "/m/clip10.mp4"}},
        // The same name in two folders: by folder.
        {{"/m/b/take.mov", "/m/a/take.mov"}, {"/m/a/take.mov", "/m/b/take.mov"}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NativeFileChooser::inListedOrder(c.picked).join(' ').toStdString(), c.imported.join(' ').toStdString());
    QLocale::setDefault(before);
}
