/*
 * Puts the program's file questions and message boxes on screen with Qt's own dialogs. Opening,
 * saving and importing, like the questions to the user, run a nested event loop and return the
 * answer directly, so timers and queued calls can run before the caller gets it. The export
 * destination and announced errors instead open a window-modal dialog and return at once, and that
 * dialog deletes itself when it closes. A dismissed file dialog yields no path, or an empty list
 * for import, and a dismissed question yields the choice that changes nothing. No state is kept
 * between calls.
 */
#include "ui/Dialogs.h"

#include "model/resources/UserFolders.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QCheckBox>
#include <QCollator>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <algorithm>

namespace morvane {

// Null while none of the program's windows is active; a dialog made then has no parent window to
// be modal to.
static QWidget* dialogParent() { return QApplication::activeWindow(); }

// The folder the file dialogs start in: the Documents folder when there is
// one, else the home folder. A folder that does not exist would leave the
// dialog in its parent with the missing folder's name typed as the file name.
static QString lastFolder() {
    // Worked out anew on each call; no earlier choice is remembered. The file system root is the
    // last resort, when neither Documents nor home is a folder.
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!docs.isEmpty() && QFileInfo(docs).isDir()) return docs;
    const QString home = QDir::homePath();
    return QFileInfo(home).isDir() ? home : QDir::rootPath();
}

std::optional<QString> NativeFileChooser::projectToOpen() {
    const QString path = QFileDialog::getOpenFileName(dialogParent(), QStringLiteral("Open Project"), lastFolder(),
                                                      QStringLiteral("Morvane Project (*.morvane);;All Files (*)"));
    // Qt returns an empty string when the user cancels.
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> NativeFileChooser::projectSaveLocation(const QString& proposedFileName) {
    QFileDialog dialog(dialogParent(), QStringLiteral("Save Project"), lastFolder(),
                       QStringLiteral("Morvane Project (*.morvane)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile accepts a name that does not exist yet, which a first save needs.
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added only to a name typed without a suffix: "Trip" comes back as "Trip.morvane".
    dialog.setDefaultSuffix(QStringLiteral("morvane"));
    dialog.selectFile(proposedFileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

// Only the exact lower-case "mov" gives the QuickTime filter; any other extension gets the MPEG-4
// one.
QString NativeFileChooser::movieNameFilter(const QString& extension) {
    return extension == QLatin1String("mov") ? QStringLiteral("QuickTime Movie (*.mov)")
                                             : QStringLiteral("MPEG-4 Movie (*.mp4)");
}

// Returns while the dialog is still open; the answer arrives later through `done`, with no value
// when the user cancels. What `done` captures must therefore outlive this call.
void NativeFileChooser::chooseExportDestination(const QString& proposedFileName, const QString& extension,
                                                std::function<void(std::optional<QString>)> done) {
    // Movies go to the desktop's Videos folder, made first on an account
    // that has none yet (as export_project does).
    const QString videos = userFolder(QStandardPaths::MoviesLocation);
    auto* dialog = new QFileDialog(dialogParent(), QStringLiteral("Export Movie"), videos.isEmpty() ? lastFolder() : videos,
                                   movieNameFilter(extension));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(extension);
    dialog->selectFile(proposedFileName);
    // One answer per dialog: accepted with a file, or dismissed.
    auto answered = std::make_shared<bool>(false);
    // The dialog is also the connection's context, so the handler goes away with it. The flag is
    // shared because the lambda's copies are const and must all see the same answer.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done, answered](int result) {
        if (*answered) return;
        *answered = true;
        // Read here, while the dialog still exists; it is deleted after closing.
        const QStringList files = dialog->selectedFiles();
        if (done) done(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.constFirst()) : std::nullopt);
    });
    dialog->open();
}

QString NativeFileChooser::mediaNameFilter() {
    return QStringLiteral(
        "Media (*.mp4 *.m4v *.mov *.mkv *.webm *.avi *.mpg *.mpeg *.ts *.mts *.m2ts *.3gp "
        "*.mp3 *.m4a *.aac *.wav *.aif *.aiff *.flac *.ogg *.opus *.caf "
        "*.png *.jpg *.jpeg *.gif *.bmp *.tif *.tiff *.webp *.heic *.heif);;"
        "Movies (*.mp4 *.m4v *.mov *.mkv *.webm *.avi *.mpg *.mpeg *.ts *.mts *.m2ts *.3gp);;"
        "Audio (*.mp3 *.m4a *.aac *.wav *.aif *.aiff *.flac *.ogg *.opus *.caf);;"
        "Images (*.png *.jpg *.jpeg *.gif *.bmp *.tif *.tiff *.webp *.heic *.heif);;"
        "All Files (*)");
}

QStringList NativeFileChooser::mediaFilesToImport() {
    return inListedOrder(
        QFileDialog::getOpenFileNames(dialogParent(), QStringLiteral("Import Media"), lastFolder(), mediaNameFilter()));
}

// Sorts by file name first and by folder only between equal names, so files from several folders
// are interleaved. The importer takes files in list order, so this decides the order in which they
// arrive.
QStringList NativeFileChooser::inListedOrder(QStringList paths) {
    QCollator collator;
    // Digits compare as numbers: "clip2.mov" comes before "clip10.mov", where plain text order
    // would put "clip10.mov" first.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(paths.begin(), paths.end(), [&collator](const QString& a, const QString& b) {
        const QFileInfo fa(a), fb(b);
        if (const int byName = collator.compare(fa.fileName(), fb.fileName())) return byName < 0;
        return collator.compare(fa.absolutePath(), fb.absolutePath()) < 0;
    });
    return paths;
}

UserPrompts::SaveChoice MessageBoxPrompts::askToSaveChanges(const QString& projectName, const QString& action) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Morvane"),
                    QStringLiteral("Do you want to save the changes made to “%1”?").arg(projectName),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, dialogParent());
    box.setInformativeText(QStringLiteral("Your changes will be lost if you don’t save them before %1.").arg(action));
    // Only the label changes; the button still reports Discard to the switch below.
    box.button(QMessageBox::Discard)->setText(QStringLiteral("Don’t Save"));
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
        case QMessageBox::Save: return SaveChoice::save;
        case QMessageBox::Discard: return SaveChoice::dontSave;
        // Cancel, Escape and closing the box all end here, so only an explicit click can discard
        // changes.
        default: return SaveChoice::cancel;
    }
}

void MessageBoxPrompts::showError(const QString& message, const QString& informativeText) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Morvane"), message, QMessageBox::Ok, dialogParent());
    box.setInformativeText(informativeText);
    box.exec();
}

void MessageBoxPrompts::announceError(const QString& message, const QString& informativeText) {
    // No one could see or dismiss a box without a screen: the status line
    // and the log carry the failure there.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    QWidget* parent = dialogParent();
    // With no active window, for example while the user works in another program, the first
    // visible top-level window serves. Popups and tooltips are passed over because they vanish by
    // themselves and would take the box along.
    if (!parent)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !(w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)) {
                parent = w;
                break;
            }
    // Without a visible window nothing is shown.
    if (!parent) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Morvane"), message, QMessageBox::Ok, parent);
    box->setInformativeText(informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();  // window-modal, no local event loop
}

void MessageBoxPrompts::showInfo(const QString& message, const QString& informativeText) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Morvane"), message, QMessageBox::Ok, dialogParent());
    box.setInformativeText(informativeText);
    box.exec();
}

// Always returns a value here. The two fields are independent: "Don't Send" with the box ticked
// gives send false and always true.
std::optional<UserPrompts::ReportConsent> MessageBoxPrompts::askToSendReports(bool hadCrash) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Morvane"),
                    hadCrash ? QStringLiteral("Morvane quit unexpectedly last time") : QStringLiteral("Morvane ran into a problem"),
                    QMessageBox::NoButton, dialogParent());
    box.setInformativeText(QStringLiteral(
        "Send an anonymous report so we can find and fix the issue? It contains the error, a stack trace, your app and "
        "Linux versions \u2014 never your projects or media."));
    QPushButton* send = box.addButton(QStringLiteral("Send Report"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Don't Send"), QMessageBox::RejectRole);
    box.setDefaultButton(send);
    auto* always = new QCheckBox(QStringLiteral("Always do this automatically"));
    // The message box becomes the checkbox's parent and deletes it, so its state is read before
    // returning.
    box.setCheckBox(always);
    box.exec();
    ReportConsent answer;
    answer.send = box.clickedButton() == send;
    answer.always = always->isChecked();
    return answer;
}

bool MessageBoxPrompts::confirmDestructive(const QString& message, const QString& informativeText,
                                           const QString& actionLabel) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Morvane"), message, QMessageBox::Cancel, dialogParent());
    box.setInformativeText(informativeText);
    QPushButton* confirm = box.addButton(actionLabel, QMessageBox::DestructiveRole);
    // Enter on a freshly opened box cancels, so the destructive action needs a deliberate choice.
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    // Compared by pointer, since a button added with its own label has no standard button value.
    // Escape counts as Cancel and gives false.
    return box.clickedButton() == confirm;
}

}  // namespace morvane
