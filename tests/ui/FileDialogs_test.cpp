// The order chosen files are imported in: as the dialog lists them, however
// the user picked or typed them; the folder the export dialog starts in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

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

TEST(FileDialogs, TheExportDialogStartsInTheVideosFolderMadeOnANewAccount) {
    // A new account has no Videos folder yet: the save dialog makes it and
    // starts there, as export_project's default path does.
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    NativeFileChooser chooser;
    std::optional<QString> answer = QStringLiteral("unanswered");
    chooser.chooseExportDestination(QStringLiteral("Trip.mp4"), QStringLiteral("mp4"),
                                    [&](std::optional<QString> path) { answer = std::move(path); });
    QFileDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
    ASSERT_NE(dialog, nullptr);
    const QString videos = home.path() + QStringLiteral("/Videos");
    EXPECT_TRUE(QFileInfo(videos).isDir());
    EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(), QFileInfo(videos).canonicalFilePath());
    dialog->reject();
    EXPECT_EQ(answer, std::nullopt);
    qputenv("HOME", oldHome);
}
