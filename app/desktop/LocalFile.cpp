/*
 * Turns a file URL into a path on this machine with QUrl's strict parser, giving nothing for what
 * it can't accept.
 */
#include "app/desktop/LocalFile.h"

#include <QString>
#include <QUrl>

namespace velnoria::desktop {

std::optional<std::string> LocalFileOfUrl(const std::string& url) {
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid() || !u.isLocalFile()) return std::nullopt;
    if (!u.host().isEmpty() && u.host() != QStringLiteral("localhost")) return std::nullopt;
    const QString path = u.toLocalFile();
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

}  // namespace velnoria::desktop
