// Writes screenshots of the update banner in its phases and of the update
// window, as a real X server draws them, into the folder given as the only
// argument: update-banners.png, update-window.png and update-window-hero.png.
// Fails when the window shows anything but the shipped hero picture.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "model/resources/AppResources.h"
#include "support/ScreenshotApp.h"
#include "ui/theme/KorrinTheme.h"
#include "updates/FeedSignature.h"
#include "updates/UpdateBanner.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdatePopupView.h"
#include "updates/support/UpdateFixtures.h"

using namespace morvane;

namespace {
// Shared by main and the mode 1 download, which waits until main sets g_release, so its banner
// stays at 62% while the pictures are taken.
std::mutex g_mutex;
std::condition_variable g_cv;
bool g_release = false;

// mode picks how a download ends: 1 reports 0.62 and waits, 2 throws, and other values return the
// package. It matters only once downloadAndOpen() is called. The fetch callback refers to keys,
// which must outlive the checker; main declares it before the checkers.
std::unique_ptr<UpdateChecker> makeChecker(const test::KeyPair& keys, const QString& dir, const QByteArray& package,
                                           int mode) {
    test::FeedFields fields;
    fields.url = "https://morvane.app/d/Morvane-1.3.0.deb";
    fields.notes = "## Highlights\n- Auto captions in 9 languages\n- Faster export of layered timelines\n- Fixed a crash when "
                   "removing media";
    QFile f(dir + "/pkg.deb");
    f.open(QIODevice::WriteOnly);
    f.write(package);
    f.close();
    // Taken from the real file, so the downloaded copy matches the signed feed and the checker can
    // reach ready. The file is closed first, since buffered bytes may not have been written.
    fields.sha256 = updates::sha256HexOfFile(dir + "/pkg.deb");
    fields.size = package.size();
    UpdateChecker::Options o;
    o.siteURL = [] { return QUrl("https://morvane.app"); };
    o.publicKeyBase64 = keys.publicBase64();
    o.signatureLabel = test::kLabel;
    o.downloadsFolder = dir + "/Downloads";
    o.fetch = [fields, &keys](const QUrl&) { return test::feedJSON(fields, keys); };
    // dir, package and mode are copied in, because the download runs after makeChecker has
    // returned.
    o.download = [dir, package, mode](const QUrl&, qint64, std::function<void(double)> progress, std::stop_token) -> QString {
        if (mode == 1) {
            progress(0.62);
            std::unique_lock lock(g_mutex);
            g_cv.wait(lock, [] { return g_release; });
        }
        if (mode == 2)
            throw UpdateChecker::UpdateError("Could not connect to morvane.app: the network is unreachable. Check the "
                                             "connection and try again.");
        const QString p = dir + "/dl.deb";
        QFile::copy(dir + "/pkg.deb", p);
        return p;
    };
    o.open = [](const QString&) {};
    o.timer = std::make_unique<test::ManualTimer>();
    auto c = std::make_unique<UpdateChecker>(std::move(o));
    bool done = false;
    c->check(false, [&](std::optional<AvailableUpdate>) { done = true; });
    test::spinUntil([&] { return done; });
    // The check raises the dialog flag; with it lowered, main's later setDialogVisible(true) is a
    // real change.
    c->setDialogVisible(false);
    return c;
}
}  // namespace

int main(int argc, char** argv) {
    test::ScreenshotApp shots(argc, argv, {"updates_screenshot", "<folder>"});
    if (!shots.started()) return 2;
    test::KeyPair keys;
    QByteArray package(200000, 'p');

    // Declared before panel and so destroyed after it: the banners are children of panel and were
    // built on these checkers.
    std::vector<std::unique_ptr<UpdateChecker>> checkers;
    std::vector<QTemporaryDir*> dirs;
    QWidget panel;
    panel.setStyleSheet(QStringLiteral("background: %1;").arg(KorrinTheme::Colors::panelBackground().name()));
    auto* col = new QVBoxLayout(&panel);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    // The order sets the index in checkers: mode 3 lands at index 2 and mode 2 at index 3, which
    // the wait below depends on.
    for (int mode : {0, 1, 3, 2, 4}) {  // idle, downloading, ready, failed, idle with notes open
        auto* d = new QTemporaryDir;
        dirs.push_back(d);
        checkers.push_back(makeChecker(keys, d->path(), package, mode == 4 ? 0 : mode));
        auto* banner = new UpdateBanner(*checkers.back(), &panel);
        col->addWidget(banner);
        if (mode == 1 || mode == 2 || mode == 3) checkers.back()->downloadAndOpen();
        if (mode == 4) {
            for (auto* b : banner->findChildren<QPushButton*>())
                if (b->text() == "What's new") b->click();
        }
    }
    col->addStretch(1);
    panel.resize(1200, 420);
    if (!shots.showAndSettle(panel, 0, "banner panel")) return 1;
    // The download at index 1 is left out, as it stays blocked until g_release is set.
    test::spinUntil([&] { return checkers[2]->phase().kind == UpdateChecker::Phase::ready &&
                                 checkers[3]->phase().kind == UpdateChecker::Phase::failed; });
    QTest::qWait(300);
    if (!shots.save(panel, shots.outputPath("update-banners.png"))) return 1;

    // Set only now and only on the idle checker, so no update window opens while the banners are
    // pictured.
    checkers[0]->presenter = [](UpdateChecker& u, bool shown) {
        if (shown) UpdateWindow::show(u);
        else UpdateWindow::close();
    };
    checkers[0]->setDialogVisible(true);
    QWidget* w = UpdateWindow::window();
    if (!w || !shots.waitExposed(*w, 300, "update window")) return 1;
    if (!shots.save(*w, shots.outputPath("update-window.png"))) return 1;
    {
        // Both pictures are saved, so the mode 1 download may go on. Setting the flag under the
        // mutex keeps the waiting thread from missing it.
        std::lock_guard lock(g_mutex);
        g_release = true;
        g_cv.notify_all();
    }
    // The hero across the top is the picture we ship, not the empty gradient
    // shown in its place, as the X server shows it.
    const bool heroShown = [&] {
        const auto hero = AppResources::url(QStringLiteral("UpdateHero"), QStringLiteral("png"));
        const auto logo = AppResources::url(QStringLiteral("AppLogo"), QStringLiteral("png"));
        if (!hero || QImage(*hero).isNull() || !logo || QImage(*logo).isNull()) {
            std::fprintf(stderr, "UpdateHero.png or AppLogo.png is not shipped\n");
            return false;
        }
        const QSize box(UpdatePopupView::kWidth, UpdatePopupView::kHeroHeight);
        // Grabs the screen itself, not the widget, so something lying over the top of the window
        // would count as a difference.
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        const QImage seen = w->screen()->grabWindow(0, at.x(), at.y(), box.width(), box.height()).toImage().convertToFormat(QImage::Format_RGB32);
        shots.save(seen, shots.outputPath("update-window-hero.png"));
        // Scales the picture to cover the box and cuts out the middle. For a box of 400 by 200, a
        // picture of 1000 by 1000 would become 400 by 400 and be cut from y = 100.
        const QImage scaled = QImage(*hero).scaled(box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QImage want = scaled.copy((scaled.width() - box.width()) / 2, (scaled.height() - box.height()) / 2, box.width(), box.height())
                                .convertToFormat(QImage::Format_RGB32);
        double diff = 0;
        for (int y = 0; y < box.height(); ++y)
            for (int x = 0; x < box.width(); ++x) {
                const QRgb a = seen.pixel(x, y), b = want.pixel(x, y);
                diff += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        // The mean over three channels per pixel: if each channel were off by 10, a pixel would
        // add 30 and the mean would be 10, which passes. Exactly 12 still passes.
        diff /= 3.0 * box.width() * box.height();
        std::printf("hero: mean difference from the shipped picture %.1f of 255\n", diff);
        if (diff > 12) std::fprintf(stderr, "the update window's hero is not the shipped picture\n");
        return diff <= 12;
    }();
    // Deleting a QTemporaryDir also removes its folder and the package files in it.
    for (auto* d : dirs) delete d;
    return heroShown ? 0 : 1;
}
