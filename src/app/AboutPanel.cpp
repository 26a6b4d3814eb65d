/*
 * Shows a non-modal about box with name, version, credits and an icon. show keeps at most one box
 * open through a static pointer and brings an existing one forward on a repeated call. The logo
 * lookup runs once, and its outcome, found or not, is kept for the rest of the run.
 */
#include "app/AboutPanel.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>

#include "ui/ServiceSite.h"
#include "model/resources/AppResources.h"

namespace morvane::AboutPanel {

static const std::optional<QPixmap>& logo() {
    // Loaded on first use because a QPixmap needs the application object to exist.
    static const std::optional<QPixmap> pm = []() -> std::optional<QPixmap> {
        const auto path = AppResources::url(QStringLiteral("AppLogo"), QStringLiteral("png"));
        if (!path) return std::nullopt;
        QPixmap p(*path);
        if (p.isNull()) return std::nullopt;
        return p;
    }();
    return pm;
}

QString creditsHtml() {
    const QUrl site = ServiceSite::siteURL();
    // The address is percent-encoded and then HTML-escaped, so an ampersand or quote in it cannot
    // break the href attribute.
    return QStringLiteral(
               "<div style=\"text-align:center; font-size:11px;\">"
               "<p style=\"margin:0 0 4px 0;\">The AI-native video editor for Linux.</p>"
               "<p style=\"margin:0 0 4px 0;\">Auto captions · moving censor · agent editing via MCP.</p>"
               "<p style=\"margin:8px 0 0 0;\"><a href=\"%1\">%2</a></p></div>")
        .arg(site.toString(QUrl::FullyEncoded).toHtmlEscaped(), QString::fromUtf8(ServiceSite::kLinkText));
}

void show(QWidget* parent) {
    // Closing the box deletes it, which resets this QPointer to null, so the next call builds a
    // new one instead of touching a dead pointer.
    static QPointer<QMessageBox> open;
    if (open) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* box = new QMessageBox(parent ? parent : QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("About %1").arg(QString::fromUtf8(kName)));
    box->setTextFormat(Qt::RichText);
    box->setText(QStringLiteral("<b style=\"font-size:15px;\">%1</b><br/>Version %2")
                     .arg(QString::fromUtf8(kName), QString::fromUtf8(kVersion)));
    box->setInformativeText(creditsHtml());
    box->setTextInteractionFlags(Qt::TextBrowserInteraction);
    if (const auto& pm = logo()) box->setIconPixmap(pm->scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->setStandardButtons(QMessageBox::Ok);
    box->setModal(false);
    open = box;
    box->show();
    box->raise();
    box->activateWindow();
}

}  // namespace morvane::AboutPanel
